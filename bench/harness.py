"""Builds the peers and the module under test, checks them, measures them.

Run through bench/run, which prepares the tools and the virtual environment
this script runs in. For each target (x86_64, i386):

1. builds kiv in Release (or takes the object given with --module), kiv again
   with the portable toolchain files the wheels are built with, and the peers
   from bench/peers, and puts them side by side in one folder (the portable
   kiv, which has kiv's name, in a copy of that folder);
2. checks every peer's answers in the target interpreter;
3. counts instructions with callgrind: each workload runs N, 2N and 3N loop
   iterations in fresh interpreters, and the differences give instructions
   per call with start-up cancelled (the two differences must agree); import
   cost is a fresh interpreter importing the module less one that does not;
4. profiles kiv and the hand-written C peer function by function from the
   same runs;
5. times all peers, interleaved in rounds, in one process (indicative);
6. holds kiv's instruction counts to the published ones (regression.py),
   failing the run on a rise of more than 1% unless it publishes.

The PyPy targets, measured only when named, take steps 1 and 2 and then time
the calls (after a warm-up for the JIT) and the imports, without counting.

Writes bench/out/<target>.json, bench/out/results.md and bench/out/chart.png;
with --publish, also the committed bench/RESULTS.md and bench/chart.png.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
BUILD = ROOT / "build" / "bench"
OUT = BENCH / "out"

sys.path.insert(0, str(BENCH))
import regression  # noqa: E402

from catalogue import (  # noqa: E402
    LABELS,
    MODULES,
    PEER_KEYS,
    UNROLL,
    WORKLOAD_KEYS,
    WORKLOAD_LABELS,
)

sys.path.insert(0, str(ROOT / "scripts" / "lib"))
from places import setup_root_command  # noqa: E402

from interpreters import Interpreter, bench_targets, interpreters  # noqa: E402


def target_of(entry: Interpreter) -> dict:
    """A target's interpreter (None: --python; scripts/NAME: the path that
    script prints), the Debian root of scripts/setup-root it runs in (None:
    this host) and the packages that root needs for it. PyPy's JIT runs the
    loops as machine code of its own: its targets are timed only (wall time
    per call and per import, as ratios in one run)."""
    if entry.setup:
        python = f"scripts/{entry.setup[0]}"
    elif entry.python == "pyenv":
        python = f"pyenv:{entry.version}"
    elif entry.place == "host":
        python = entry.python if entry.pypy else None
    else:
        python = f"/usr/bin/{entry.python}"
    return {"root": entry.root, "python": python, "packages": entry.debian_packages, "timed_only": entry.pypy}


# The targets: the interpreters of scripts/lib/interpreters.txt with the role
# `bench`. scripts/in-root mounts this repository at the same path inside a
# root, so build trees and results keep their paths.
TARGETS = {name: target_of(entry) for name, entry in bench_targets(interpreters()).items()}
# The targets measured when none is named.
DEFAULT_TARGETS = [t for t, spec in TARGETS.items() if not spec.get("timed_only")]
# What a root needs beyond its interpreters.
ROOT_PACKAGES = ("valgrind", "cmake", "ninja-build", "g++")
# The command prefix that enters the current target's root (empty: the host).
ENTER: list[str] = []
PROFILED = ("kiv", "plain", "capi", "samework", "floor")
# The builds of kiv held to the bounds: the portable one (as the wheels are
# built) has kiv's name, so it is measured from a copy of the common folder
# that holds it in kiv's place (see assemble).
KIVS = ("kiv", "portable")
PROFILED_WORKLOADS = ("positional", "keywords", "top", "error", "negative")

# The bounds kiv is held to: per call as multiples of its own algorithm in
# plain C (keyword calls no dearer than it), for import of the hand-written C
# peer that does kiv's import work.
BOUNDS = {"positional": 1.02, "keywords": 1.00, "top": 1.02, "allones": 1.02,
          "error": 1.05, "negative": 1.05, "import": 1.05}
REFERENCE = {w: "plain" for w in WORKLOAD_KEYS} | {"import": "samework"}
# Peers kiv must beat on each workload.
MUST_BEAT = {w: ("cython", "pybind11", "nanobind") for w in WORKLOAD_KEYS}
_ZIG: list[str] = []


def zig() -> str:
    """zig's executable (scripts/setup-zig installs it once)."""
    if not _ZIG:
        _ZIG.append(host_run([ROOT / "scripts" / "setup-zig"], capture_output=True,
                             text=True).stdout.strip())
    return _ZIG[0]


def zig_dir() -> Path:
    # setup-zig's virtual environment: the executable, its library, its cache.
    return Path(zig()).parent.parent


def log(message: str) -> None:
    print(f"bench: {message}", file=sys.stderr, flush=True)


def run(cmd, env: dict[str, str] | None = None, cwd: Path | None = None, check: bool = True,
        **kwargs) -> subprocess.CompletedProcess:
    """Runs `cmd` where the current target runs: on the host, or inside its
    root with exactly `env` (the root's own clean one when None) and `cwd`."""
    cmd = [str(c) for c in cmd]
    if ENTER:
        inner = ["env"]
        if env is not None:
            inner.append("-i")
        if cwd is not None:
            inner += ["--chdir", str(cwd)]
        inner += [f"{k}={v}" for k, v in (env or {}).items()]
        cmd, env, cwd = [*ENTER, *inner, *cmd], None, None
    return subprocess.run(cmd, check=check, env=env, cwd=cwd, **kwargs)


def host_run(cmd, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(c) for c in cmd], check=True, **kwargs)


def tool(name: str) -> str:
    # Debian's cmake and ninja by absolute path: pyenv shims may shadow them.
    if ENTER:
        return f"/usr/bin/{name}"
    for candidate in (f"/usr/bin/{name}", shutil.which(name)):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise SystemExit(f"bench: {name} not found")


def enter(target: str) -> None:
    """Sets up the target's root, if it has one, and makes run() enter it."""
    ENTER.clear()
    root = TARGETS[target]["root"]
    if root is not None:
        packages = [*ROOT_PACKAGES, *TARGETS[target].get("packages", ())]
        path = host_run(setup_root_command("-".join(root), packages),
                        capture_output=True, text=True).stdout.strip()
        # zig and its cache come from the host, for the portable build.
        ENTER.extend([str(ROOT / "scripts" / "in-root"), "--bind", str(zig_dir()), path])


def interpreter(target: str, args) -> str:
    python = TARGETS[target]["python"]
    if python is None:
        return args.python
    if python.startswith("pyenv:"):
        sys.path.insert(0, str(ROOT / "scripts" / "lib"))
        from interpreters import pyenv_python

        found = pyenv_python(python.removeprefix("pyenv:"))
        if found is None:
            raise SystemExit(f"bench: no pyenv CPython {python.removeprefix('pyenv:')}")
        return str(found)
    if python.startswith("scripts/"):
        return host_run([ROOT / python], capture_output=True, text=True).stdout.strip()
    return python


def ext_suffix(python: str) -> str:
    return run([python, "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"],
               capture_output=True, text=True).stdout.strip()


def built(folder: Path, name: str) -> Path:
    """The extension object `name` that CMake built in `folder`: on PyPy its
    suffix is the SOABI alone, which PyPy does not import (see assemble)."""
    found = sorted(folder.glob(f"{name}.*so"))
    if not found:
        raise SystemExit(f"bench: no {name} object in {folder}")
    return found[0]


def installed_kiv(python: str) -> str:
    """The kiv object that `python` imports as installed (from the quiet folder)."""
    code = "import importlib.util as u; s = u.find_spec('kiv'); print(s.origin if s else '')"
    origin = run([python, "-s", "-c", code], capture_output=True, text=True, env=clean_env(),
                 cwd=quiet_dir()).stdout.strip()
    if not origin:
        raise SystemExit(f"bench: {python} has no kiv installed")
    return origin


def source_state() -> str:
    """The commit the module was built from, and whether its sources differ."""
    def git(*argv):
        return subprocess.run(["git", "-C", str(ROOT), *argv], capture_output=True,
                              text=True).stdout.strip()

    commit = git("rev-parse", "--short", "HEAD") or "unknown"
    dirty = git("status", "--porcelain", "--", "src", "CMakeLists.txt")
    return f"{commit} with uncommitted changes" if dirty else commit


def build_kiv(target: str, python: str, given: str | None) -> Path:
    if given:
        path = Path(given).resolve()
        if not path.is_file():
            raise SystemExit(f"bench: no module object {given}")
        return path
    suffix = ext_suffix(python)
    if target == "i386":
        outdir = BUILD / "i386" / "kiv-out"
        run([ROOT / "scripts" / "build-i386", "--build-dir", BUILD / "i386" / "kiv", outdir,
             "--", "-DCMAKE_BUILD_TYPE=Release"], stdout=sys.stderr)
        return outdir / f"kiv{suffix}"
    builddir = BUILD / target / "kiv"
    run([tool("cmake"), "-S", ROOT, "-B", builddir, "-G", "Ninja",
         f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}", f"-DPython_EXECUTABLE={python}",
         "-DCMAKE_BUILD_TYPE=Release"], stdout=sys.stderr)
    run([tool("cmake"), "--build", builddir], stdout=sys.stderr)
    return built(builddir, "kiv")


def build_portable(target: str, python: str) -> Path:
    """kiv built as the wheels are: zig's toolchain file for the target's
    architecture, in Release, warnings as errors."""
    arch = "i686" if target.startswith("i386") else "x86_64"
    builddir = BUILD / target / "kiv-portable"
    env = {"PATH": "/usr/bin:/bin", "ZIG_GLOBAL_CACHE_DIR": str(zig_dir() / "cache")}
    # As the wheels' builds: a 32-bit build runs as a machine of its architecture.
    prefix = ["setarch", "i686"] if arch == "i686" else []
    run([*prefix, tool("cmake"), "-S", ROOT, "-B", builddir, "-G", "Ninja",
         f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}", f"-DPython_EXECUTABLE={python}",
         f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'scripts' / f'zig-{arch}.cmake'}",
         f"-DKIV_ZIG={zig()}", "-DKIV_WERROR=ON", "-DCMAKE_BUILD_TYPE=Release"],
        env=env, stdout=sys.stderr)
    run([*prefix, tool("cmake"), "--build", builddir], env=env, stdout=sys.stderr)
    return built(builddir, "kiv")


def build_peers(target: str, python: str) -> Path:
    venv_python = sys.executable
    cmake_dirs = {
        name: host_run([venv_python, "-m", name, flag], capture_output=True, text=True).stdout.strip()
        for name, flag in (("pybind11", "--cmakedir"), ("nanobind", "--cmake_dir"))
    }
    builddir = BUILD / target / "peers"
    builddir.mkdir(parents=True, exist_ok=True)
    # Cython runs here, where its interpreter is; its C compiles anywhere.
    cython_c = builddir / "bench_cython.c"
    host_run([Path(venv_python).parent / "cython", "-3", "-o", cython_c,
              BENCH / "peers" / "bench_cython.pyx"], stdout=sys.stderr)
    configure = [tool("cmake"), "-S", BENCH / "peers", "-B", builddir, "-G", "Ninja",
                 f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}", f"-DPython_EXECUTABLE={python}",
                 f"-DCYTHON_C={cython_c}",
                 f"-Dpybind11_DIR={cmake_dirs['pybind11']}",
                 f"-Dnanobind_DIR={cmake_dirs['nanobind']}", "-DCMAKE_BUILD_TYPE=Release"]
    if target == "i386":
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'scripts' / 'i386.cmake'}")
    run(configure, stdout=sys.stderr)
    # One peer at a time: one that does not build for this interpreter is
    # left out (and reported), not the whole benchmark.
    for peer in PEER_KEYS:
        if peer in ("kiv", "portable", "python"):
            continue
        built = run([tool("cmake"), "--build", builddir, "--target", MODULES[peer]],
                    stdout=sys.stderr, check=False)
        if built.returncode != 0:
            log(f"{target}: {peer} does not build for {python}; left out")
    return builddir / "modules"


def assemble(target: str, python: str, peers_dir: Path, kiv: Path,
             own: dict[str, Path]) -> dict[str, Path]:
    """One folder holding every peer, so that each import searches the same,
    and for each peer of OWN_FOLDER a copy with its object in place of the
    one whose name it shares. Returns each peer's folder."""
    folders = {}
    # Every object under the interpreter's own suffix, the one it imports.
    suffix = ext_suffix(python)
    # Names of one length: the folder's path is in every measured run's
    # environment, and a longer one would move the heap.
    for index, (name, obj) in enumerate([("-", kiv), *own.items()]):
        modules = BUILD / target / f"modules-{index}"
        shutil.rmtree(modules, ignore_errors=True)
        modules.mkdir(parents=True)
        for item in peers_dir.iterdir():
            if item.name.endswith(".so"):
                shutil.copy2(item, modules / f"{item.name.split('.')[0]}{suffix}")
            elif item.is_file():
                shutil.copy2(item, modules)
        shutil.copy2(obj, modules / f"kiv{suffix}")
        run([python, "-m", "compileall", "-q", modules / "bench_python.py"])
        folders[name] = modules
    return {peer: folders.get(peer, folders["-"]) for peer in PEER_KEYS}


def interpreter_imports(obj: Path) -> set[str]:
    """The interpreter's functions and data that an extension object imports."""
    out = subprocess.run(["nm", "-D", "--undefined-only", obj], check=True,
                         capture_output=True, text=True).stdout
    names = (line.split()[-1] for line in out.splitlines() if line.strip())
    return {name for name in names if re.match(r"_?Py", name)}


def check_same_links(target: str, peers_dir: Path, kivs: list[Path]) -> None:
    """The same-work peer links every host symbol each kiv links, so that
    their imports bind the same (bench/peers/samework.c)."""
    samework = next(peers_dir.glob("bench_samework.*"), None)
    if samework is None:
        return  # not built here, so not measured either
    for kiv in kivs:
        missing = interpreter_imports(kiv) - interpreter_imports(samework)
        if missing:
            raise SystemExit(f"bench: {target}: {kiv} links {', '.join(sorted(missing))}, which "
                             "bench/peers/samework.c does not: add them to its list")


def clean_env(extra: dict[str, str] | None = None) -> dict[str, str]:
    # The same small environment for every run: start-up then costs the same.
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "PYTHONHASHSEED": "0",
           "PYTHONDONTWRITEBYTECODE": "1"}
    if extra:
        env.update(extra)
    return env


def quiet_dir() -> Path:
    """An empty working folder for every measured run: the interpreter puts
    its working folder on the path, and the repository's root changes while
    others work in it."""
    path = BUILD / "cwd"
    path.mkdir(parents=True, exist_ok=True)
    return path


def callgrind(cmd: list[str], outfile: Path, env: dict[str, str]) -> int:
    """Total instructions of one run of `cmd` under callgrind."""
    proc = run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={outfile}", *cmd],
               env=env, cwd=quiet_dir(), check=False, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed under callgrind:\n{proc.stderr[-2000:]}")
    with open(outfile) as data:
        for line in data:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {outfile}")


def by_folder(peers, folders: dict[str, Path]) -> dict[Path, list[str]]:
    """The peers grouped by the folder they are measured from, in order."""
    groups: dict[Path, list[str]] = {}
    for peer in peers:
        groups.setdefault(folders[peer], []).append(peer)
    return groups


def check(python: str, folders: dict[str, Path]) -> dict[str, list[str]]:
    checks = {}
    for modules, peers in by_folder(PEER_KEYS, folders).items():
        proc = run([python, BENCH / "check.py", modules, *peers], capture_output=True,
                   text=True, env=clean_env(), cwd=quiet_dir())
        checks.update(json.loads(proc.stdout))
    return {peer: checks[peer] for peer in PEER_KEYS}


def script_dirs(layouts: int) -> list[Path]:
    """Private copies of the scripts the measured interpreters run, one per
    layout. The script's folder goes on the path and is listed at start-up,
    so its contents shape the heap (and bench/ changes as results are
    written); layout k holds k files more, as one more way to move the heap."""
    root = BUILD / "scripts"
    shutil.rmtree(root, ignore_errors=True)
    folders = []
    for layout in range(layouts):
        folder = root / str(layout)
        folder.mkdir(parents=True)
        for name in ("catalogue.py", "workload.py"):
            shutil.copy2(BENCH / name, folder)
        for extra in range(layout):
            (folder / f"layout{extra}.txt").write_text("x" * (extra + 1))
        folders.append(folder)
    return folders


def count_instructions(target: str, python: str, folders: dict[str, Path], peers: list[str],
                       iterations: int, layouts: int, jobs: int):
    """Instructions per call and per import, each the median over `layouts`
    heap layouts, with the spread over them."""
    rawdir = BUILD / target / "callgrind"
    shutil.rmtree(rawdir, ignore_errors=True)
    rawdir.mkdir(parents=True)
    scripts = script_dirs(layouts)
    tasks = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for peer in peers:
            for workload in WORKLOAD_KEYS:
                for layout in range(layouts):
                    for k in (1, 2, 3):
                        out = rawdir / f"{peer}.{workload}.{layout}.{k}.out"
                        # Zero-padded: the runs of one cell differ in nothing but the
                        # count, not even in the length of their arguments.
                        cmd = [python, "-s", str(scripts[layout] / "workload.py"),
                               str(folders[peer]),
                               peer, workload,
                               str(layout), f"{k * iterations:09d}"]
                        tasks[(peer, workload, layout, k)] = pool.submit(
                            callgrind, cmd, out, clean_env())
        # Import cost: PYTHONPATH puts the folder on the path at start-up, so
        # both runs have searched it before the measured import. The statements
        # are padded to one length, and each layout pads differently.
        width = max(len(f"import {MODULES[name]}") for name in peers)
        for name in ["-", *peers]:
            env = clean_env({"PYTHONPATH": str(folders["kiv" if name == "-" else name])})
            for layout in range(layouts):
                statement = ("import sys" if name == "-" else f"import {MODULES[name]}")
                statement = statement.ljust(width + 8 * layout)
                out = rawdir / f"import.{name}.{layout}.out"
                tasks[("import", name, layout)] = pool.submit(
                    callgrind, [python, "-s", "-c", statement], out, env)
        totals = {key: future.result() for key, future in tasks.items()}

    def median(values):
        values = sorted(values)
        middle = len(values) // 2
        return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2

    calls = UNROLL * iterations
    per_call, linearity, spread = {}, {}, {}
    for peer in peers:
        per_call[peer], linearity[peer], spread[peer] = {}, {}, {}
        for workload in WORKLOAD_KEYS:
            figures, worst = [], 0.0
            for layout in range(layouts):
                t1, t2, t3 = (totals[(peer, workload, layout, k)] for k in (1, 2, 3))
                worst = max(worst, abs((t2 - t1) - (t3 - t2)) / calls)
                figures.append((t3 - t1) / (2 * calls))
            per_call[peer][workload] = median(figures)
            linearity[peer][workload] = worst
            spread[peer][workload] = max(figures) - min(figures)
    imports, import_spread = {}, {}
    for peer in peers:
        costs = [totals[("import", peer, r)] - totals[("import", "-", r)] for r in range(layouts)]
        imports[peer] = median(costs)
        import_spread[peer] = max(costs) - min(costs)
    # kiv's own share of an import, inside its entry point: unlike the whole
    # import, it does not move with the paths the interpreter searches.
    entry_imports = {}
    for peer in [p for p in KIVS if p in peers]:
        entry_imports[peer] = median([entry_cost(rawdir / f"import.{peer}.{r}.out", "PyInit_kiv")
                                      for r in range(layouts)])
    for peer in peers:
        for workload in WORKLOAD_KEYS:
            for layout in range(layouts):
                for k in (1, 2, 3):
                    if peer not in PROFILED or layout > 0 or k == 2:
                        (rawdir / f"{peer}.{workload}.{layout}.{k}.out").unlink()
    return {"per_call": per_call, "linearity": linearity, "spread": spread,
            "imports": imports, "import_spread": import_spread, "entry_imports": entry_imports,
            "rawdir": rawdir}


ANNOTATED = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*?)(?:\s+\[(.*)\])?$")


def function_costs(outfile: Path, inclusive: bool) -> tuple[dict[str, int], dict[str, str]]:
    """Instructions by function, and the object of each function.

    callgrind_annotate lists a function once per source file its code came
    from (inlined headers); the pieces add up to the function. Recursion
    levels are merged for own costs and kept apart for inclusive ones, where
    merging would count the inner levels twice.
    """
    proc = host_run(["callgrind_annotate", "--threshold=100", "--auto=no",
                f"--inclusive={'yes' if inclusive else 'no'}", outfile],
               capture_output=True, text=True)
    costs: dict[str, int] = {}
    objects: dict[str, str] = {}
    for line in proc.stdout.splitlines():
        match = ANNOTATED.match(line)
        if not match or "PROGRAM TOTALS" in line:
            continue
        where, obj = match.group(2), match.group(3)
        function = where.split(":", 1)[1] if ":" in where else where
        function = re.sub(r"\.(lto_priv|isra|part|constprop|cold)\.\d+", "", function)
        if re.fullmatch(r"0x[0-9a-f]+", function):
            function = f"(code without a symbol in {Path(obj or '?').name})"
        if not inclusive:
            function = re.sub(r"'\d+$", "", function)
        costs[function] = costs.get(function, 0) + int(match.group(1).replace(",", ""))
        if obj:
            objects[function] = Path(obj).name
    return costs, objects


def entry_cost(outfile: Path, entry: str) -> int:
    """The instructions run inside function `entry`, callees included."""
    costs, _ = function_costs(outfile, inclusive=True)
    return costs[entry]


def cost_difference(before: Path, after: Path, divisor: int, inclusive: bool):
    (cost0, obj0), (cost1, obj1) = (function_costs(f, inclusive) for f in (before, after))
    objects = {**obj0, **obj1}
    diff = {fn: (cost1.get(fn, 0) - cost0.get(fn, 0)) / divisor for fn in set(cost0) | set(cost1)}
    return {fn: {"cost": round(c, 2), "object": objects.get(fn, "")}
            for fn, c in sorted(diff.items(), key=lambda i: -abs(i[1])) if abs(c) >= 0.05}


# The entry point the interpreter calls, per profiled peer.
ENTRY = {"kiv": "handler(", "plain": "betti_numbers", "capi": "betti_numbers",
         "samework": "betti_numbers", "floor": "betti_numbers"}


def profile(rawdir: Path, iterations: int, peers: list[str]) -> dict:
    """Per call, each function's own instructions and the entry's inclusive
    cost; per import, each function's own instructions."""
    calls = 2 * UNROLL * iterations
    result: dict = {}
    for peer in peers:
        result[peer] = {}
        for workload in PROFILED_WORKLOADS:
            first, last = (rawdir / f"{peer}.{workload}.0.{k}.out" for k in (1, 3))
            inclusive = cost_difference(first, last, calls, inclusive=True)
            entry = [v["cost"] for fn, v in inclusive.items()
                     if fn.startswith(ENTRY[peer]) or f"::{ENTRY[peer]}" in fn]
            result[peer][workload] = {
                "self": cost_difference(first, last, calls, inclusive=False),
                "entry_inclusive": max(entry, default=None),
            }
        result[peer]["import"] = {
            "self": cost_difference(rawdir / "import.-.0.out", rawdir / f"import.{peer}.0.out", 1,
                                    inclusive=False)}
    return result


def wall_times(python: str, folders: dict[str, Path], peers: list[str], rounds: int,
               iterations: int, warmup: int = 1) -> dict:
    """One process per folder: the peers of a copy are timed in one of their
    own (two objects of one name do not load into one interpreter)."""
    wall = {}
    for modules, group in by_folder(peers, folders).items():
        proc = run([python, "-s", BENCH / "walltime.py", modules, str(rounds), str(iterations),
                    str(warmup), *group], capture_output=True, text=True, env=clean_env(),
                   cwd=quiet_dir())
        wall.update(json.loads(proc.stdout))
    return {peer: wall[peer] for peer in peers}


def import_times(python: str, folders: dict[str, Path], peers: list[str], rounds: int) -> dict:
    """Wall time of each peer's import, each in a fresh interpreter that has
    imported another C peer first; the peers interleaved in rounds. The
    median and the minimum over the rounds, in nanoseconds."""
    samples: dict[str, list[int]] = {peer: [] for peer in peers}
    for _ in range(rounds):
        for peer in peers:
            warm = MODULES["classic" if peer == "floor" else "floor"]
            proc = run([python, "-s", BENCH / "importtime.py", folders[peer], warm, MODULES[peer]],
                       capture_output=True, text=True, env=clean_env(), cwd=quiet_dir())
            samples[peer].append(int(proc.stdout))
    return {peer: {"median": statistics.median(values), "min": min(values)}
            for peer, values in samples.items()}


def describe(python: str) -> dict:
    code = ("import json, platform, struct, sys; print(json.dumps({'python': sys.version.split()[0], "
            "'implementation': platform.python_implementation(), 'word_bits': struct.calcsize('P') * 8}))")
    return json.loads(run([python, "-c", code], capture_output=True, text=True).stdout)


def tool_versions() -> dict:
    """The benchmark's tools, and the compiler and valgrind of the current target."""
    import importlib.metadata as md

    versions = {name: md.version(name) for name in ("Cython", "pybind11", "nanobind", "matplotlib")}
    versions["valgrind"] = run(["valgrind", "--version"], capture_output=True, text=True).stdout.strip()
    versions["gcc"] = run(["gcc", "-dumpfullversion"], capture_output=True, text=True).stdout.strip()
    versions["zig"] = run([zig(), "version"], capture_output=True, text=True).stdout.strip()
    return versions


def measure_target(target: str, args) -> dict:
    enter(target)
    python = interpreter(target, args)
    log(f"{target}: building kiv and the peers for {python}")
    given = {"x86_64": args.module, "i386": args.module_i386}.get(target)
    if args.installed and not given:
        given = installed_kiv(python)
    built_from = "a given object" if given else f"built from {source_state()}"
    kiv = build_kiv(target, python, given)
    log(f"{target}: kiv under test: {kiv}")
    portable = build_portable(target, python)
    log(f"{target}: portable kiv: {portable}")
    peers_dir = build_peers(target, python)
    check_same_links(target, peers_dir, [kiv, portable])
    modules = assemble(target, python, peers_dir, kiv, {"portable": portable})
    checks = check(python, modules)
    failed = {peer: problems for peer, problems in checks.items() if problems}
    for peer, problems in failed.items():
        log(f"{target}: {peer} answers wrongly, not measured: {'; '.join(problems)}")
    peers = [p for p in PEER_KEYS if p not in failed and p in args.peers]
    if TARGETS[target].get("timed_only"):
        return timed_target(target, python, modules, peers, built_from, checks, args)
    log(f"{target}: checks passed for {', '.join(peers)}; counting instructions")
    counts = count_instructions(target, python, modules, peers, args.iterations, args.layouts,
                                args.jobs)
    log(f"{target}: profiling")
    profiled = [p for p in PROFILED if p in peers]
    needed = {"kiv", "plain", "floor", "samework"}
    prof = profile(counts["rawdir"], args.iterations, profiled) if needed <= set(peers) else {}
    wall = {}
    if args.rounds > 0:
        log(f"{target}: timing {args.rounds} interleaved rounds")
        wall = wall_times(python, modules, peers, args.rounds, args.wall_iterations)
    return {
        **measured(target, python, built_from),
        "layouts": args.layouts,
        "rounds": args.rounds,
        "calls_per_run": {"N": UNROLL * args.iterations, "2N": 2 * UNROLL * args.iterations,
                          "3N": 3 * UNROLL * args.iterations},
        "checks": checks,
        "instructions_per_call": counts["per_call"],
        "linearity": counts["linearity"],
        "layout_spread": counts["spread"],
        "import_instructions": counts["imports"],
        "import_spread": counts["import_spread"],
        "entry_import_instructions": counts["entry_imports"],
        "wall_ns_per_call": wall,
        "profile": prof,
    }


def measured(target: str, python: str, built_from: str) -> dict:
    """What every target's results say about what was measured, and where."""
    return {
        "target": target,
        "interpreter": describe(python),
        "tools": tool_versions(),
        "root": "-".join(TARGETS[target]["root"]) if TARGETS[target]["root"] else None,
        "host": platform.machine(),
        "kiv": built_from,
    }


def timed_target(target: str, python: str, modules: dict[str, Path], peers: list[str],
                 built_from: str, checks: dict, args) -> dict:
    """A target measured by wall time alone: per call after a warm-up long
    enough for the JIT, and per import in fresh interpreters."""
    log(f"{target}: checks passed for {', '.join(peers)}; timing {args.rounds} interleaved "
        f"rounds after {args.warmup} warm-up runs, in {args.processes} processes")
    load = [os.getloadavg()]
    # The JIT's traces and the heap differ from process to process, and with
    # them some cells' times: each figure is the median of the processes'.
    runs = [wall_times(python, modules, peers, args.rounds, args.wall_iterations, args.warmup)
            for _ in range(args.processes)]
    wall = {peer: {w: {"median": statistics.median(run[peer][w]["median"] for run in runs),
                       "min": min(run[peer][w]["min"] for run in runs),
                       "process_medians": [run[peer][w]["median"] for run in runs]}
                   for w in WORKLOAD_KEYS} for peer in peers}
    log(f"{target}: timing {args.rounds} interleaved rounds of imports")
    imports = import_times(python, modules, peers, args.rounds)
    load.append(os.getloadavg())
    return {
        **measured(target, python, built_from),
        "measured": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "rounds": args.rounds,
        "warmup": args.warmup,
        "processes": args.processes,
        "load_average": load,
        "calls_per_run": UNROLL * args.wall_iterations,
        "checks": checks,
        "wall_ns_per_call": wall,
        "import_ns": imports,
    }


def ratio(value: float, reference: float) -> str:
    return f"{value / reference:.3f}" if reference else "-"


def results_table(result: dict) -> list[str]:
    per_call = result["instructions_per_call"]
    imports = result["import_instructions"]
    peers = [p for p in PEER_KEYS if p in per_call]
    head = ["peer", *(WORKLOAD_LABELS[w] for w in WORKLOAD_KEYS), "import"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for peer in peers:
        cells = [f"{per_call[peer][w]:,.1f}" for w in WORKLOAD_KEYS] + [f"{round(imports[peer]):,}"]
        lines.append(f"| {LABELS[peer]} | " + " | ".join(cells) + " |")
    return lines


def entry_table(result: dict) -> list[str]:
    entry = result.get("entry_import_instructions", {})
    lines = ["kiv's own share of each import: the instructions run inside its entry point, "
             "callees included (the median over the layouts).", "",
             f"| build | {regression.ENTRY_HEADING} |", "|---|---|"]
    return lines + [f"| {LABELS[kiv]} | {round(entry[kiv]):,} |" for kiv in KIVS if kiv in entry]


def goals_table(result: dict, kiv: str = "kiv") -> list[str]:
    per_call = result["instructions_per_call"]
    imports = result["import_instructions"]
    if kiv not in per_call or any(p not in per_call for p in REFERENCE.values()):
        return [f"({LABELS[kiv]} or a hand-written C peer was not measured)"]
    lines = [f"| workload | kiv ÷ {LABELS['plain']} | bound | kiv below | met |",
             "|---|---|---|---|---|"]
    for w in [*WORKLOAD_KEYS, "import"]:
        if w == "import":
            mine, ref = imports[kiv], imports[REFERENCE[w]]
            label = f"import (against {LABELS[REFERENCE[w]]})"
            beaten, others = True, "-"
        else:
            mine, ref, label = per_call[kiv][w], per_call[REFERENCE[w]][w], WORKLOAD_LABELS[w]
            rivals = [p for p in MUST_BEAT.get(w, ()) if p in per_call]
            beaten = all(mine < per_call[p][w] for p in rivals)
            others = ", ".join(f"{p} {'yes' if mine < per_call[p][w] else 'NO'}" for p in rivals)
        met = ref and mine / ref <= BOUNDS[w] and beaten
        lines.append(f"| {label} | {ratio(mine, ref)} | {BOUNDS[w]:.2f} | {others} | {'yes' if met else 'NO'} |")
    return lines


def wall_table(result: dict) -> list[str]:
    wall = result["wall_ns_per_call"]
    if not wall:
        return ["(not timed)"]
    head = ["peer", *(WORKLOAD_LABELS[w] for w in WORKLOAD_KEYS)]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for peer in [p for p in PEER_KEYS if p in wall]:
        lines.append(f"| {LABELS[peer]} | " + " | ".join(f"{wall[peer][w]['median']:.1f}"
                                                         for w in WORKLOAD_KEYS) + " |")
    return lines


def profile_tables(result: dict, top: int = 18) -> list[str]:
    prof = result["profile"]
    if not prof:
        return ["(not profiled)"]
    lines = []
    for workload in [*PROFILED_WORKLOADS, "import"]:
        peer = REFERENCE[workload]
        kiv, capi = prof["kiv"][workload]["self"], prof[peer][workload]["self"]
        if workload == "import":
            lines += ["", f"#### import: kiv {round(result['import_instructions']['kiv']):,}, "
                      f"{LABELS[peer]} {round(result['import_instructions'][peer]):,} instructions", ""]
        else:
            per_call = result["instructions_per_call"]
            lines += ["", f"#### {WORKLOAD_LABELS[workload]}: kiv {per_call['kiv'][workload]:,.1f}, "
                      f"{LABELS[peer]} {per_call[peer][workload]:,.1f}, floor "
                      f"{per_call['floor'][workload]:,.1f} instructions per call", "",
                      f"Inside the entry the interpreter calls (inclusive): kiv "
                      f"{prof['kiv'][workload]['entry_inclusive']}, {LABELS[peer]} "
                      f"{prof[peer][workload]['entry_inclusive']}, floor "
                      f"{prof['floor'][workload]['entry_inclusive']}.", ""]
        lines += [f"| function | object | kiv | {LABELS[peer]} | difference |", "|---|---|---|---|---|"]
        functions = sorted(set(kiv) | set(capi),
                           key=lambda fn: -abs(kiv.get(fn, {}).get("cost", 0) - capi.get(fn, {}).get("cost", 0)))
        for fn in functions[:top]:
            a, b = kiv.get(fn, {}).get("cost", 0.0), capi.get(fn, {}).get("cost", 0.0)
            obj = (kiv.get(fn) or capi.get(fn))["object"]
            lines.append(f"| `{fn}` | {obj} | {a:,.1f} | {b:,.1f} | {a - b:+,.1f} |")
        rest_a = sum(v["cost"] for fn, v in kiv.items() if fn not in functions[:top])
        rest_b = sum(v["cost"] for fn, v in capi.items() if fn not in functions[:top])
        lines.append(f"| (all others) | | {rest_a:,.1f} | {rest_b:,.1f} | {rest_a - rest_b:+,.1f} |")
    return lines


def markdown(results: list[dict], command: str = "bench/run") -> str:
    out = ["# betti_numbers beside its peers", "", f"Made with `{command}`.", ""]
    out.append("Instructions per call counted by callgrind (the difference of runs of "
               f"N, 2N and 3N loop iterations, {UNROLL} calls each, in fresh interpreters), "
               "and import cost in instructions (a fresh interpreter importing the module, "
               "less one that does not). W is the largest word value, so f(W-1, W-1) and "
               "f(W, W) give the longest results (their sums wrap); each error call is made "
               "inside a try/except of the errors it raises.")
    for result in results:
        interp = result["interpreter"]
        where = f"the Debian root {result['root']}" if result.get("root") else "this host"
        out += ["", f"## {result['target']} (CPython {interp['python']}, {interp['word_bits']}-bit word; "
                f"kiv {result['kiv']})", ""]
        out.append(f"Run in {where}; tools: "
                   + ", ".join(f"{k} {v}" for k, v in result["tools"].items()) + ".")
        out.append("")
        out += results_table(result)
        def most(key, result=result):
            return max((v for cells in result[key].values() for v in cells.values()), default=0)

        out += ["", f"Each figure is the median over {result['layouts']} heap layouts (the "
                f"interpreter's heap is shifted: objects kept alive and files added to the script's "
                f"folder before the calls, the command padded for imports); "
                f"per call they spread over at most {most('layout_spread'):.1f} instructions, "
                f"per import over at most {max(result['import_spread'].values(), default=0):,}. "
                f"N is {result['calls_per_run']['N'] // UNROLL:,} loop iterations. "
                f"Within one layout the two differences (2N less N, 3N less 2N) agree to within "
                f"{most('linearity'):.2f} instructions per call.", ""]
        out += entry_table(result) + [""]
        for kiv in KIVS:
            out += [f"### {LABELS[kiv]} against its bounds", ""] + goals_table(result, kiv) + [""]
        out.pop()
        out += ["", f"### Wall time, ns per call (median of {result.get('rounds', '?')} interleaved "
                "rounds, the portable kiv in a process of its own; indicative only)", ""]
        out += wall_table(result)
    return "\n".join(out) + "\n"


# The bounds of the timed targets, as multiples of the same peers' times.
TIMED_BOUNDS = {w: 1.0 for w in [*WORKLOAD_KEYS, "import"]} | {"error": 2.0}
# The part of RESULTS.md that the timed targets fill, after the counted ones.
TIMED_HEADING = "# betti_numbers beside its peers on PyPy"


def timed(result: dict, peer: str, workload: str) -> float:
    """A timed target's median for `peer`: per call, or per import."""
    if workload == "import":
        return result["import_ns"][peer]["median"]
    return result["wall_ns_per_call"][peer][workload]["median"]


def timed_markdown(results: list[dict], command: str) -> str:
    out = [TIMED_HEADING, "",
           "Wall time per call in nanoseconds: every (peer, workload) has a loop of its own "
           f"({UNROLL} calls an iteration), warmed up until the JIT has compiled it, then all are "
           "timed in interleaved rounds in one process (the portable kiv in a process of its "
           "own); each figure is the median over the processes of each process's median over "
           "its rounds. Import: microseconds for `import` "
           "in a fresh interpreter that has imported another C peer first (so that the "
           "interpreter's C-API bridge is set up before the clock starts), the peers "
           "interleaved in rounds, the median. Ratios are to the hand-written C peer of the "
           "same run, for import to the one that does kiv's import work."]
    for result in results:
        interp, wall, imports = result["interpreter"], result["wall_ns_per_call"], result["import_ns"]
        where = f"the Debian root {result['root']}" if result.get("root") else "this host"
        out += ["", f"## {result['target']} ({interp['implementation']} {interp['python']}, "
                f"{interp['word_bits']}-bit word; kiv {result['kiv']})", "",
                f"Measured {result['measured']} in {where} with `{command}`: "
                f"{result['processes']} processes of {result['rounds']} rounds after "
                f"{result['warmup']} warm-up runs, "
                f"{result['calls_per_run']:,} calls a run; load average "
                + " before, ".join(" ".join(f"{x:.2f}" for x in la) for la in result["load_average"])
                + " after; tools: "
                + ", ".join(f"{k} {v}" for k, v in result["tools"].items()) + ".", ""]
        head = ["peer", *(WORKLOAD_LABELS[w] for w in WORKLOAD_KEYS), "import (µs)"]
        out += ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for peer in [p for p in PEER_KEYS if p in wall]:
            cells = [f"{wall[peer][w]['median']:,.1f}" for w in WORKLOAD_KEYS]
            out.append(f"| {LABELS[peer]} | " + " | ".join(cells)
                       + f" | {imports[peer]['median'] / 1000:,.1f} |")
        out += ["", resolution(wall)]
        for kiv in [k for k in KIVS if k in wall]:
            out += ["", f"### {LABELS[kiv]} against its bounds", "",
                    "| workload | kiv ÷ hand-written C | bound | kiv below | met |",
                    "|---|---|---|---|---|"]
            for w in [*WORKLOAD_KEYS, "import"]:
                ref = REFERENCE[w]
                if ref not in wall:
                    continue
                mine = timed(result, kiv, w)
                rivals = [p for p in MUST_BEAT.get(w, ("cython", "pybind11", "nanobind")) if p in wall]
                below = {p: mine < timed(result, p, w) for p in rivals}
                met = mine / timed(result, ref, w) <= TIMED_BOUNDS[w] and all(below.values())
                label = WORKLOAD_LABELS.get(w, f"import (against {LABELS[ref]})")
                others = ", ".join(f"{p} {'yes' if b else 'NO'}" for p, b in below.items())
                out.append(f"| {label} | {ratio(mine, timed(result, ref, w))} | "
                           f"{TIMED_BOUNDS[w]:.1f} | {others} | {'yes' if met else 'NO'} |")
    return "\n".join(out) + "\n"


def resolution(wall: dict) -> str:
    """How far apart the times of peers that run the same call code come out:
    what the timing itself resolves."""
    # The two kiv builds, and the two C peers (keywords aside: only the
    # first interns the keyword names).
    pairs = [(("capi", "samework"), [w for w in WORKLOAD_KEYS if w != "keywords"]),
             (("kiv", "portable"), WORKLOAD_KEYS)]
    parts = []
    for (a, b), workloads in pairs:
        if a in wall and b in wall:
            ratios = [wall[b][w]["median"] / wall[a][w]["median"] for w in workloads]
            parts.append(f"{LABELS[b]} ÷ {LABELS[a]} {min(ratios):.2f} to {max(ratios):.2f}")
    return ("Peers built from the same call source, as a gauge of what the timing resolves "
            "(the ratio of their times, lowest and highest over the workloads): "
            + "; ".join(parts) + ".")


def published(previous: str, counted: str | None, timed: str | None) -> str:
    """RESULTS.md with the parts this run measured replaced, the other kept."""
    old_counted, _, old_timed = previous.partition(TIMED_HEADING)
    old_timed = TIMED_HEADING + old_timed if old_timed else ""
    if counted is None and old_counted.strip():
        counted = old_counted.rstrip("\n") + "\n"
    parts = [counted, timed if timed is not None else old_timed]
    return "\n".join(part for part in parts if part)


def profile_markdown(results: list[dict]) -> str:
    out = ["# Where kiv's instructions go", "",
           "Each function's own instructions per call (callgrind, difference of runs of N and 3N "
           "iterations), kiv beside the hand-written C peer, largest differences first; for "
           "import, each function's own instructions in a fresh interpreter importing the module "
           "less one that does not."]
    for result in results:
        out += ["", f"## {result['target']}"] + profile_tables(result)
    return "\n".join(out) + "\n"


def chart(results: list[dict], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = [*WORKLOAD_KEYS, "import"]
    fig, axes = plt.subplots(len(results), len(panels), figsize=(3.3 * len(panels), 3.6 * len(results)),
                             squeeze=False)
    for row, result in enumerate(results):
        per_call, imports = result["instructions_per_call"], result["import_instructions"]
        peers = [p for p in PEER_KEYS if p in per_call]
        for col, panel in enumerate(panels):
            ax = axes[row][col]
            values = [imports[p] if panel == "import" else per_call[p][panel] for p in peers]
            colours = ["#d62728" if p == "kiv" else "#ff7f0e" if p == "portable"
                       else "#1f77b4" if p == "plain" else "#9a9a9a" for p in peers]
            ax.barh(range(len(peers)), values, color=colours)
            ax.invert_yaxis()
            ax.set_yticks(range(len(peers)), [p for p in peers] if col == 0 else [""] * len(peers))
            if "plain" in peers:
                ax.axvline(values[peers.index("plain")], color="#1f77b4", lw=0.8, ls="--")
            if panel == "import":
                ax.set_xscale("log")
                title = "import (log scale)"
            else:
                title = WORKLOAD_LABELS[panel]
            ax.set_title(f"{result['target']}: {title}", fontsize=9)
            ax.tick_params(labelsize=8)
            top = max(values)
            for y, v in enumerate(values):
                label = f"{v / 1000:,.0f}k" if panel == "import" else f"{v:,.0f}"
                ax.text(v * (1.05 if panel == "import" else 1) + (0 if panel == "import" else top * 0.02),
                        y, label, va="center", fontsize=7)
            if panel == "import":
                ax.set_xlim(min(values) / 1.5, top * 4)
            else:
                ax.set_xlim(0, top * 1.3)
            ax.grid(axis="x", alpha=0.3)
    fig.suptitle("betti_numbers: instructions per call (callgrind); red kiv, orange kiv "
                 "(portable), blue and dashed kiv's algorithm in plain C", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", action="append", choices=list(TARGETS),
                        help="target to measure (repeatable; default: all but the PyPy ones)")
    parser.add_argument("--python", default="/usr/bin/python3.11",
                        help="the x86_64 interpreter (default: Debian's CPython 3.11)")
    parser.add_argument("--module", help="an x86_64 kiv object to measure instead of building one")
    parser.add_argument("--module-i386", help="an i386 kiv object to measure instead of building one")
    parser.add_argument("--installed", action="store_true",
                        help="measure the kiv each target interpreter has installed")
    parser.add_argument("--iterations", type=int, default=2000,
                        help=f"N: loop iterations ({UNROLL} calls each) of the shortest run")
    parser.add_argument("--layouts", type=int, default=2,
                        help="heap layouts each figure is measured under (the median is shown)")
    parser.add_argument("--rounds", type=int, default=25, help="interleaved wall-time rounds (0: none)")
    parser.add_argument("--wall-iterations", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=20,
                        help="untimed runs of every loop before the rounds, on PyPy (CPython: 1)")
    parser.add_argument("--processes", type=int, default=5,
                        help="processes timing every peer, on PyPy (the median is shown)")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    parser.add_argument("--peers", type=lambda text: text.split(","), default=PEER_KEYS,
                        help="comma-separated peers to measure (default: all)")
    parser.add_argument("--publish", action="store_true",
                        help="also write bench/RESULTS.md and bench/chart.png")
    args = parser.parse_args()
    targets = args.target or DEFAULT_TARGETS

    OUT.mkdir(exist_ok=True)
    results = []
    for target in targets:
        result = measure_target(target, args)
        (OUT / f"{target}.json").write_text(json.dumps(result, indent=1) + "\n")
        results.append(result)
    ENTER.clear()
    # The command as given to bench/run (which passes --python itself).
    given = sys.argv[1:]
    if "--python" in given:
        at = given.index("--python")
        del given[at:at + 2]
    command = " ".join(["bench/run", *given])
    counted = [r for r in results if not TARGETS[r["target"]].get("timed_only")]
    timed = [r for r in results if TARGETS[r["target"]].get("timed_only")]
    counted_text = markdown(counted, command) if counted else None
    timed_text = timed_markdown(timed, command) if timed else None
    text = published("", counted_text, timed_text)
    (OUT / "results.md").write_text(text)
    if counted:
        (OUT / "profile.md").write_text(profile_markdown(counted))
        chart(counted, OUT / "chart.png")
    print(text)
    log(f"wrote {OUT / 'results.md'} and the JSON" + (f", {OUT / 'profile.md'} and "
                                                     f"{OUT / 'chart.png'}" if counted else ""))
    # Held to the figures published before this run: a rise fails the run,
    # unless it is publishing its own.
    results_md = BENCH / "RESULTS.md"
    status = regression.report(counted, results_md.read_text()) if counted else 0
    if args.publish:
        results_md.write_text(published(results_md.read_text(), counted_text, timed_text))
        if counted:
            shutil.copy2(OUT / "chart.png", BENCH / "chart.png")
        log("published bench/RESULTS.md" + (" and bench/chart.png" if counted else ""))
    elif status == 1:
        sys.exit("bench/run: kiv's instruction counts rose against bench/RESULTS.md")


if __name__ == "__main__":
    main()
