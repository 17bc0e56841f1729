"""scripts/build-wheels: the sdist, then from it a portable wheel for each
interpreter of lib/interpreters.txt with the role `wheel`, each built with
`python -m build` by that interpreter where it lives and the zig toolchain
files, repaired and tagged by auditwheel; with --check each installed into
a fresh environment and tested there (see scripts/build-wheels for the
options).
"""

import argparse
import concurrent.futures
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import tarfile
import threading
import time
import zipfile
from pathlib import Path
from typing import Dict, List, Optional, Sequence

import tomllib

sys.path.insert(0, str(Path(__file__).resolve().parent))
from places import (
    CACHE,
    REPO,
    SCRIPTS,
    VENVS,
    at,
    counts,
    emulated,
    foreign_venv_argv,
    no_yield_preload,
    output_logged,
    root_of,
    run_logged,
    setup_root_command,
    shell_helper,
    venv_argv,
)

from interpreters import Interpreter, host_packages, interpreters, is_static, pyenv_python, static_reason, test_tools
from module_build import pytest_command

WORK = REPO / "build" / "wheels" / "work"
TOOLS = VENVS / "wheel-tools"
HYPOTHESIS = CACHE / "hypothesis"
# The suite is slow under emulation: these get the import and the call table
# only; the oldest and newest aarch64 CPythons (cp39, cp315) get the whole
# suite.
SHORT_CHECKS = ("cp311-aarch64", "cp313-aarch64", "cp314-aarch64")
# What a check runs where test-all runs the whole suite under the same
# interpreter and place: the tests of what the installed wheel holds (its
# object's exports and needs, its modules, stubs and metadata, and the call
# table through it).
WHEEL_TESTS = ("test_betti_numbers.py", "test_exports.py", "test_introspection.py", "test_module_tree.py",
               "test_packaging.py", "test_typing.py")
print_lock = threading.Lock()


def say(text: str) -> None:
    with print_lock:
        print(f"build-wheels: {text}", file=sys.stderr, flush=True)


@dataclasses.dataclass
class Target:
    """A wheel to build, or a further place to check one: its interpreter's
    line, and the interpreter's path there once set up."""

    entry: Interpreter
    python: str

    @property
    def tag(self) -> str:
        return self.entry.wheel_tag

    @property
    def place(self) -> str:
        return self.entry.place

    @property
    def cpu(self) -> str:
        return self.entry.arch

    @property
    def musl(self) -> bool:
        return self.entry.libc == "musl"


def resolved_python(entry: Interpreter) -> str:
    """The entry's interpreter path: pyenv's, the root's, or - when its setup
    script builds it."""
    if entry.python != "pyenv":
        return entry.python
    found = pyenv_python(entry.version)
    if found is None:
        raise LookupError(f"no pyenv CPython {entry.version} (pyenv install {entry.version})")
    return str(found)


def job_rank(target: Target) -> int:
    """When a wheel's job starts: the longest first, the aarch64 ones (build
    and suite under emulation, the whole-suite ones before the others), then
    the musl ones, whose interpreter may still need building."""
    if target.cpu == "aarch64":
        return 1 if target.tag in SHORT_CHECKS else 0
    return 2 if target.musl else 3


def musl_wheels(target: Target) -> Path:
    """setup-musl's wheels for pip in the musl interpreter (which has no ssl)."""
    return CACHE / "musl" / "wheels" / f"{target.cpu}-cp{target.entry.version.replace('.', '')}"


def venv_args(target: Target) -> List[str]:
    """A musl interpreter's environments get setup-musl's pip, which knows the
    musllinux tags; the host's i386 launcher reads Debian's packages."""
    if target.musl:
        return ["--upgrade-deps"]
    return ["--system-site-packages"] if target.place == "host-i386" else []


def pip_env(target: Target) -> Dict[str, str]:
    """pip's settings for TARGET's interpreter: a musl one takes setup-musl's wheels alone."""
    if not target.musl:
        return {}
    return {"PIP_NO_INDEX": "1", "PIP_FIND_LINKS": str(musl_wheels(target))}


def backend_requires() -> List[str]:
    """pyproject.toml's build requirements, kept in each interpreter's cached
    build environment: an isolated build would install them anew for every
    wheel, slowly under emulation."""
    with open(REPO / "pyproject.toml", "rb") as f:
        found = tomllib.load(f)["build-system"]["requires"]
    if not found:
        raise ValueError("pyproject.toml names no build requirements")
    return list(found)


def max_glibc(obj: Path) -> str:
    """The highest GLIBC_ symbol version OBJ needs ('GLIBC_0' for none)."""
    text = subprocess.run(["objdump", "-T", str(obj)], capture_output=True, text=True, check=True).stdout
    found = set(re.findall(r"GLIBC_([0-9]+(?:\.[0-9]+)*)", text))
    best = max(found, key=lambda v: [int(x) for x in v.split(".")], default="0")
    return f"GLIBC_{best}"


def needed(obj: Path) -> List[str]:
    """The libraries OBJ needs, as its dynamic section names them."""
    text = subprocess.run(["readelf", "-d", str(obj)], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\).*\[(.*)\]", text)


def musl_libc_soname(cpu: str) -> str:
    """The name of musl's C library that musllinux wheels need (Alpine's,
    which musl's loader also answers to)."""
    return "libc.musl-x86.so.1" if cpu == "i686" else f"libc.musl-{cpu}.so.1"


def platform_tag(target: Target) -> str:
    """The platform tag the repaired wheel must carry."""
    if target.musl:
        return f"musllinux_1_2_{target.cpu}"
    return f"manylinux_2_17_{target.cpu}.manylinux2014_{target.cpu}"


def tagged_name(name: str, target: Target) -> Optional[str]:
    """The wheel's file name with its tags newest name first, as is usual for
    manylinux2014 wheels; None when it is not tagged as it must be."""
    plat = platform_tag(target)
    cpu = target.cpu
    if name.endswith(f"-manylinux2014_{cpu}.manylinux_2_17_{cpu}.whl"):
        return f"{name.rsplit('-', 1)[0]}-{plat}.whl"
    return name if name.endswith(f"-{plat}.whl") else None


def tool(name: str) -> str:
    return str(TOOLS / "bin" / name)


class Builder:
    """One run of build-wheels: its options, zig, the sdist, and the rows of
    its summary."""

    def __init__(self, args: argparse.Namespace, zig: Path, entries: Sequence[Interpreter]):
        self.args = args
        self.zig = zig
        self.zigdir = zig.parent.parent
        self.entries = entries
        self.suite_at = {e.check_id for e in entries if "test" in e.roles}
        self.static_reason = static_reason(entries)
        self.backend = backend_requires()
        self.rows: Dict[str, str] = {}
        self.ok: Dict[str, bool] = {}
        self.sdist = Path()
        self.src = Path()

    def run_at(self, target: Target, argv: Sequence[str], env: Optional[Dict[str, str]] = None,
               cwd: Optional[Path] = None) -> List[str]:
        """ARGV at TARGET's place, told where zig and its cache are, and, under
        emulation, with pip's byte-compiling off (the interpreter compiles
        what is imported anyway), fewer differential examples (the native runs
        draw the full number through the same code) and no static checkers."""
        common = {"ZIG_GLOBAL_CACHE_DIR": str(self.zigdir / "cache"), "KIV_ZIG": str(self.zig),
                  "HYPOTHESIS_STORAGE_DIRECTORY": str(HYPOTHESIS)}
        if emulated(target.place):
            common.update({"PIP_COMPILE": "0", "KIV_DIFFERENTIAL_EXAMPLES": "500",
                           "KIV_SKIP_STATIC_CHECKERS": f"under emulation; {self.static_reason}"})
        binds = (self.zigdir, musl_wheels(target).parent, HYPOTHESIS)
        return at(target.place, argv, env={**common, **(env or {})}, binds=binds, cwd=cwd)

    def venv(self, target: Target, venv: Path, pip_args: Sequence[str], log: Path) -> bool:
        """True once VENV of TARGET's interpreter holds PIP_ARGS (made or
        reused); an arm64 root's is filled by the host's pip natively, as
        pip is slow under emulation."""
        if emulated(target.place):
            command = foreign_venv_argv(tool("python"), target.place, f"manylinux2014_{target.cpu}",
                                        target.python, venv, venv_args(target), pip_args)
        else:
            command = self.run_at(target, venv_argv(target.python, venv, venv_args(target), pip_args),
                                  env=pip_env(target))
        return run_logged(command, log) == 0

    def set_up(self, entry: Interpreter, log: Path) -> Optional[Target]:
        """ENTRY's place made (a root builds with its own CMake and Ninja, zig
        coming from the host; the suite reads the installed object with
        binutils) and its interpreter found or built; None when that failed.
        setup-root and the setup scripts lock what they make."""
        if root_of(entry.place) and run_logged(
                setup_root_command(entry.place, ["cmake", "ninja-build", "binutils"]), log) != 0:
            return None
        if not entry.setup:
            return Target(entry, resolved_python(entry))
        built = output_logged([str(SCRIPTS / entry.setup[0]), *entry.setup[1:]], log)
        return Target(entry, built.splitlines()[-1]) if built else None

    # --- building ------------------------------------------------------------

    def build(self, target: Target) -> Optional[Path]:
        """TARGET's repaired wheel in WORK/wheels/TAG/, checked; None, with
        the reason in its summary row, when a step failed."""
        tag = target.tag
        log = WORK / "logs" / f"{tag}.build.log"
        say(f"building the {tag} wheel (log: {log})")
        venv = VENVS / f"wheel-build-{tag}"
        if not self.venv(target, venv, ["build", *self.backend], log):
            return self.fail(f"build.{tag}", f"{tag} - could not set up the build environment")
        # Waits for zig's runtimes, built in the background.
        if run_logged([str(SCRIPTS / "setup-zig")], log) != 0:
            return self.fail(f"build.{tag}", f"{tag} - scripts/setup-zig failed (see {log})")
        raw = WORK / "raw" / tag
        toolchain = f"zig-{target.cpu}{'-musl' if target.musl else ''}.cmake"
        build = [f"{venv}/bin/python", "-m", "build", "--no-isolation", "--wheel", "--outdir", str(raw),
                 f"-Ccmake.define.CMAKE_TOOLCHAIN_FILE={self.src}/scripts/{toolchain}",
                 "-Ccmake.define.KIV_WERROR=ON", f"-Cbuild-dir={WORK / 'build' / tag}", str(self.src)]
        path = {"PATH": f"{WORK.parent / 'bin'}:/usr/local/bin:/usr/bin:/bin"}
        if run_logged(self.run_at(target, build, env={**pip_env(target), **path}), log) != 0:
            return self.fail(f"build.{tag}", f"{tag} - the wheel build failed (see {log})")
        wheel = next(raw.glob("*.whl"))
        if target.musl and not self.name_musl_libc(wheel, target.cpu, WORK / "musl" / tag, log):
            return self.fail(f"build.{tag}", f"{tag} {wheel.name} could not name musl's C library in it (see {log})")
        repaired = self.repair(wheel, WORK / "repaired" / tag, log)
        if repaired is None:
            return self.fail(f"build.{tag}", f"{tag} {wheel.name} auditwheel would not repair it (see {log})")
        name = tagged_name(repaired.name, target)
        if name is None:
            return self.fail(f"build.{tag}", f"{tag} {repaired.name} is not tagged {platform_tag(target)} (see {log})")
        final = WORK / "wheels" / tag / name
        final.parent.mkdir(parents=True)
        repaired.rename(final)
        problem = self.object_problem(final, target, log)
        if problem:
            return self.fail(f"build.{tag}", f"{tag} {final.name} {problem}")
        return final

    def fail(self, key: str, row: str) -> None:
        self.rows[key] = row
        self.ok[key] = False
        return None

    def name_musl_libc(self, wheel: Path, cpu: str, work: Path, log: Path) -> bool:
        """True once WHEEL's object needs musl's C library by the soname of
        its tag: zig names it libc.so, which auditwheel would take for a
        library to copy into the wheel (and a copy of musl's libc breaks it).
        WHEEL is rewritten in place."""
        shutil.rmtree(work, ignore_errors=True)
        steps = [[tool("python"), "-m", "wheel", "unpack", "--dest", str(work / "unpacked"), str(wheel)]]
        if any(run_logged(step, log) != 0 for step in steps):
            return False
        unpacked = next((work / "unpacked").iterdir())
        obj = next(unpacked.glob("kiv*.so"))
        (work / "packed").mkdir(parents=True)
        steps = [[tool("patchelf"), "--replace-needed", "libc.so", musl_libc_soname(cpu), str(obj)],
                 [tool("python"), "-m", "wheel", "pack", "--dest-dir", str(work / "packed"), str(unpacked)]]
        if any(run_logged(step, log) != 0 for step in steps):
            return False
        shutil.move(str(next((work / "packed").glob("*.whl"))), wheel)
        return True

    def repair(self, wheel: Path, outdir: Path, log: Path) -> Optional[Path]:
        """WHEEL as auditwheel repairs it into OUTDIR; None when it would not.
        auditwheel's --plat names only the running interpreter's
        architecture: `auto` takes the wheel's, and the name is checked after;
        it rewrites the wheel with patchelf, found on PATH."""
        env = {**os.environ, "PATH": f"{TOOLS / 'bin'}:{os.environ['PATH']}"}
        command = [tool("auditwheel"), "repair", "--plat", "auto", "--wheel-dir", str(outdir), str(wheel)]
        if run_logged(command, log, env=env) != 0:
            return None
        return next(outdir.glob("*.whl"), None)

    def object_problem(self, wheel: Path, target: Target, log: Path) -> Optional[str]:
        """What is wrong with WHEEL's object (the loader contract, its C
        library); None when nothing, and then its summary row is written."""
        unpacked = WORK / "unpacked" / target.tag
        with zipfile.ZipFile(wheel) as archive:
            archive.extractall(unpacked)
        obj = next(unpacked.glob("kiv*.so"))
        bits = "32" if target.cpu == "i686" else "64"
        if run_logged(shell_helper("check_module_object", str(obj), bits), log) != 0:
            return f"its object breaks the loader contract (see {log})"
        if target.musl:
            libs = needed(obj)
            if libs != [musl_libc_soname(target.cpu)]:
                return f"needs {' '.join(libs)}, not {musl_libc_soname(target.cpu)} alone"
            libc = f"needs {' '.join(libs)}"
        else:
            highest = max_glibc(obj)
            if [int(x) for x in highest.split("_")[1].split(".")] > [2, 17]:
                return f"needs {highest}"
            libc = f"highest symbol version {highest}"
        shown = subprocess.run([tool("auditwheel"), "show", str(wheel)], capture_output=True, text=True)
        found = re.search(r'is\s+consistent\s+with\s+the\s+following\s+platform\s+tag:\s+"([^"]+)"',
                          shown.stdout + shown.stderr)
        self.rows[f"build.{target.tag}"] = (f"{target.tag} {wheel.name} built; auditwheel show: "
                                            f"{found[1] if found else '?'}; {libc}")
        self.ok[f"build.{target.tag}"] = True
        return None

    # --- installing and testing ------------------------------------------------

    def check(self, target: Target, dist: Path) -> bool:
        """DIST (TARGET's wheel, or the sdist, which pip builds there)
        installed with pip into a fresh environment at TARGET's place and
        tested there from outside the source tree; True when it passed."""
        sdist = dist.name.endswith(".tar.gz")
        ident = f"{target.tag}{'-sdist' if sdist else ''}@{target.place}"
        key = f"check.{ident}"
        log = WORK / "logs" / f"{ident}.check.log"
        log.write_text("")
        say(f"testing {dist.name} at {target.place} (log: {log})")
        env = pip_env(target)
        if sdist:
            # pip builds it with zig's C++ compiler for musl (the root has none).
            env["CXX"] = f"{self.zig} c++ -target {'x86' if target.cpu == 'i686' else target.cpu}-linux-musl"
        # The test tools come from the environment of the interpreter that
        # test-all shares; the fresh one reads them after its own packages
        # through a .pth file.
        tools = VENVS / target.entry.tools_venv
        if not self.venv(target, tools, test_tools(is_static(target.tag, target.place, self.entries)), log):
            return self.record(key, f"{ident} {dist.name} the test tools did not install (see {log})")
        fresh = WORK.parent / ident.split("@")[0] / f"check-venv-{target.place}"
        shutil.rmtree(fresh, ignore_errors=True)
        fresh_site = self.install(target, dist, fresh, tools, env, log)
        tools_site = output_logged(self.run_at(target, [f"{tools}/bin/python", "-c", SITE]), log)
        if not fresh_site or not tools_site:
            return self.record(key, f"{ident} {dist.name} did not install (see {log})")
        (Path(fresh_site) / "kiv-check-tools.pth").write_text(tools_site + "\n")
        rundir = WORK / "run" / ident
        rundir.mkdir(parents=True, exist_ok=True)
        origin = output_logged(self.run_at(target, [f"{fresh}/bin/python", "-c", ORIGIN], cwd=rundir), log)
        if not origin:
            return self.record(key, f"{ident} {dist.name} kiv does not import from the venv (see {log})")
        return self.record(key, self.suite(target, ident, dist, fresh, rundir, log))

    def install(self, target: Target, dist: Path, fresh: Path, tools: Path, env: Dict[str, str],
                log: Path) -> Optional[str]:
        """The site folder of FRESH, a new environment without pip at
        TARGET's place into which the tools' pip installed DIST; None when
        that failed."""
        system = ["--system-site-packages"] if target.place == "host-i386" else []
        make = self.run_at(target, [target.python, "-m", "venv", *system, "--without-pip", str(fresh)])
        install = self.run_at(target, [f"{tools}/bin/python", "-m", "pip", "--python", f"{fresh}/bin/python",
                                       "install", "-q", "--disable-pip-version-check", "--no-input", str(dist)],
                              env=env)
        if run_logged(make, log) != 0 or run_logged(install, log) != 0:
            return None
        site = output_logged(self.run_at(target, [f"{fresh}/bin/python", "-c", SITE]), log)
        first = site.splitlines()[0] if site else ""
        return first if first and Path(first).is_dir() else None

    def suite(self, target: Target, ident: str, dist: Path, fresh: Path, rundir: Path, log: Path) -> str:
        """The summary row of the tests run against the installed DIST: the
        whole suite, the wheel's tests where test-all runs the whole suite
        there, or the call table on the short aarch64 checks."""
        tests = [str(REPO / "tests")]
        if target.tag in SHORT_CHECKS:
            tests = [str(REPO / "tests" / "test_betti_numbers.py")]
        elif target.entry.check_id in self.suite_at:
            tests = [str(REPO / "tests" / name) for name in WHEEL_TESTS]
        env: Dict[str, str] = {}
        remark = ""
        if not is_static(target.tag, target.place, self.entries):
            env["KIV_SKIP_STATIC_CHECKERS"] = self.static_reason
            remark = "; static checkers skipped"
        preload = no_yield_preload(target.place, target.python)
        if preload:
            env["LD_PRELOAD"] = preload
            with open(log, "a") as out:
                out.write(f"the suite runs with LD_PRELOAD={preload}\n")
        junit = WORK / "junit" / f"{ident}.xml"
        timeout = ["timeout", "-k", "60", str(self.args.check_timeout)]
        command = self.run_at(target, [*timeout, *pytest_command([f"{fresh}/bin/python"], junit, tests=tests)],
                              env=env, cwd=rundir)
        rc = run_logged(command, log)
        if rc == 124:
            with open(log, "a") as out:
                out.write(f"stopped after {self.args.check_timeout}s (KIV_CHECK_TIMEOUT)\n")
        passed, failed, skipped = counts(junit) or (0, 0, 0)
        shown = " ".join(str(Path(t).relative_to(REPO)) for t in tests)
        self.ok[f"check.{ident}"] = rc == 0 and passed > 0
        return f"{ident} {dist.name} {shown}: exit {rc}, {passed} passed, {failed} failed, {skipped} skipped{remark}"

    def record(self, key: str, row: str) -> bool:
        self.rows[key] = row
        self.ok.setdefault(key, False)
        return self.ok[key]

    # --- one wheel's job ---------------------------------------------------------

    def checks_of(self, target: Target) -> List[tuple]:
        """TARGET's checks as (ENTRY, KIND): at its own place; at the further
        places listed for it (`check`), such as an older C library than the
        build machine's, where the tag must hold too; and the sdist as pip
        builds it under a musl CPython 3.11."""
        found = [(target.entry, "wheel")]
        found += [(e, "wheel") for e in self.entries if "check" in e.roles and e.wheel_tag == target.tag]
        if target.musl and target.entry.version == "3.11":
            found.append((target.entry, "sdist"))
        return found

    def job(self, entry: Interpreter) -> None:
        """ENTRY's interpreter set up, its wheel built, then with --check its
        checks run at once, each at its place set up first."""
        try:
            self.build_and_check(entry)
        except Exception as error:  # the other jobs go on; the summary says so
            self.fail(f"build.{entry.wheel_tag}", f"{entry.wheel_tag} - {type(error).__name__}: {error}")

    def build_and_check(self, entry: Interpreter) -> None:
        tag = entry.wheel_tag
        target = self.set_up(entry, WORK / "logs" / f"{tag}.setup.log")
        if target is None:
            self.fail(f"build.{tag}", f"{tag} - could not set up its interpreter")
            return
        wheel = self.build(target)
        if wheel is None or not self.args.check:
            return
        with concurrent.futures.ThreadPoolExecutor() as pool:
            for check_entry, kind in self.checks_of(target):
                pool.submit(self.check_at, check_entry, wheel if kind == "wheel" else self.sdist)

    def check_at(self, entry: Interpreter, dist: Path) -> None:
        ident = f"{entry.wheel_tag}{'-sdist' if dist.name.endswith('.tar.gz') else ''}@{entry.place}"
        try:
            target = self.set_up(entry, WORK / "logs" / f"{ident}.setup.log")
            if target is None:
                self.record(f"check.{ident}", f"{ident} - could not set up its place")
            else:
                self.check(target, dist)
        except Exception as error:  # the other checks go on; the summary says so
            self.record(f"check.{ident}", f"{ident} - {type(error).__name__}: {error}")


SITE = ('import sysconfig; print(*sorted({sysconfig.get_paths()[k] for k in ("purelib", "platlib")}),'
        ' sep="\\n")')
# The installed module, from outside the source tree: its path, or nothing
# when it is not the environment's.
ORIGIN = 'import kiv, sys; print(kiv.__file__ if kiv.__file__.startswith(sys.prefix + "/") else "")'


def check_ids(builder: Builder, entry: Interpreter) -> List[str]:
    """The summary keys of ENTRY's wheel's checks, in order."""
    target = Target(entry, entry.python)
    return [f"check.{e.wheel_tag}{'-sdist' if kind == 'sdist' else ''}@{e.place}"
            for e, kind in builder.checks_of(target)]


def wanted(tag: str, only: Sequence[str]) -> bool:
    return not only or any(text in tag for text in only)


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="build-wheels", description="see the comment atop scripts/build-wheels")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--setup-only", action="store_true")
    parser.add_argument("outdir", nargs="?", default=str(REPO / "dist"))
    args = parser.parse_args(argv)
    # One wheel's job (its build, then its checks) per core.
    args.jobs = int(os.environ.get("KIV_JOBS", 0)) or len(os.sched_getaffinity(0))
    # A check whose suite runs longer than this (seconds) is stopped and fails.
    args.check_timeout = int(os.environ.get("KIV_CHECK_TIMEOUT", "3600"))
    return args


def prepare_host() -> Path:
    """The host's tools installed and zig set up (its runtimes for every
    target build in the background: each build waits for them); zig's path."""
    debian = f"python3.{sys.version_info[1]}-venv"  # run by Debian's python3
    hosts = host_packages(interpreters())
    for helper in (["ensure_build_tools"], ["apt_ensure", debian, "util-linux", *hosts]):
        subprocess.run(shell_helper(*helper), check=True, stdin=subprocess.DEVNULL, stdout=sys.stderr)
    found = subprocess.run([str(SCRIPTS / "setup-zig"), "--no-prime"], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL)
    if found.returncode != 0:
        sys.stderr.write(found.stderr)
        raise RuntimeError("could not set up zig")
    subprocess.Popen([str(SCRIPTS / "setup-zig")], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    # Debian's cmake and ninja for the host's builds, whatever the pyenv shims
    # on PATH would resolve to, so that no build pulls its own from PyPI.
    bindir = WORK.parent / "bin"
    bindir.mkdir(parents=True, exist_ok=True)
    for name in ("cmake", "ninja"):
        (bindir / name).unlink(missing_ok=True)
        (bindir / name).symlink_to(f"/usr/bin/{name}")
    # Its pip fills the arm64 roots' environments: of a release whose install
    # checks a wheel's Requires-Python against --python-version.
    subprocess.run(["/usr/bin/python3", str(SCRIPTS / "lib" / "venv_cache.py"), str(TOOLS), "--",
                    "pip>=26.2", "build", "auditwheel", "patchelf", "wheel"], check=True, stdin=subprocess.DEVNULL)
    return Path(found.stdout.strip().splitlines()[-1])


def make_sdist(builder: Builder) -> None:
    """The sdist built, and unpacked into WORK: the wheels are built from it."""
    log = WORK / "logs" / "sdist.log"
    say("building the sdist")
    if run_logged([tool("python"), "-m", "build", "--sdist", "--outdir", str(WORK / "sdist"), str(REPO)], log) != 0:
        raise RuntimeError(f"the sdist failed; see {log}")
    builder.sdist = next((WORK / "sdist").glob("*.tar.gz"))
    with tarfile.open(builder.sdist) as archive:
        # Our own sdist; Debian 12's Python has no extraction filters yet.
        archive.extractall(WORK)
    builder.src = WORK / builder.sdist.name[: -len(".tar.gz")]


def set_up_only(builder: Builder, entries: Sequence[Interpreter]) -> int:
    """--setup-only: the places and interpreters of ENTRIES set up, a job
    each; 0 when all were."""
    log_dir = WORK / "logs"
    log_dir.mkdir(parents=True, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(builder.args.jobs) as pool:
        done = list(pool.map(lambda e: (e, builder.set_up(e, log_dir / f"{e.check_id}.setup.log")), entries))
    failed = [e.check_id for e, target in done if target is None]
    if failed:
        say(f"error: could not set up: {', '.join(failed)}")
        return 1
    return 0


def summary(builder: Builder, selected: Sequence[Interpreter], outdir: Path) -> bool:
    """The summary printed, the distributions copied to OUTDIR; True when
    every wheel was built and every check passed."""
    outdir.mkdir(parents=True, exist_ok=True)
    # Only this run's distributions: those of an earlier run go.
    for old in [*outdir.glob("*.whl"), *outdir.glob("*.tar.gz")]:
        old.unlink()
    shutil.copy2(builder.sdist, outdir)
    for entry in selected:
        if builder.ok.get(f"build.{entry.wheel_tag}"):
            shutil.copy2(next((WORK / "wheels" / entry.wheel_tag).glob("*.whl")), outdir)
    print(f"\n===== distributions in {outdir} =====\n{builder.sdist.name}")
    keys = [f"build.{e.wheel_tag}" for e in selected]
    for key in keys:
        print(builder.rows.get(key, f"{key[len('build.'):]} - no result"))
    if builder.args.check:
        checks = [key for e in selected for key in check_ids(builder, e)]
        for key in checks:
            print(builder.rows.get(key, f"{key[len('check.'):]} - no result"))
        totals = [counted for key in checks for counted in [re.search(r"(\d+) passed, (\d+) failed",
                                                                      builder.rows.get(key, ""))] if counted]
        print(f"installed wheels: {sum(int(m[1]) for m in totals)} passed, {sum(int(m[2]) for m in totals)} failed")
        print(f"static checkers skipped where the row says so: {builder.static_reason}")
        keys += checks
    return all(builder.ok.get(key, False) for key in keys)


def main(argv: Sequence[str]) -> int:
    args = parse_args(argv)
    started = time.monotonic()
    entries = interpreters()
    selected = sorted((e for e in entries if "wheel" in e.roles and wanted(e.wheel_tag, args.only)),
                      key=lambda e: job_rank(Target(e, e.python)))
    if not selected:
        say(f"error: no wheel matches --only {' '.join(args.only)}")
        return 1
    extra = [e for e in entries if "check" in e.roles and wanted(e.wheel_tag, args.only)]
    if args.list:
        for kind, entry in [("wheel", e) for e in selected] + [("check", e) for e in extra]:
            print(" ".join([kind, entry.wheel_tag, entry.place, resolved_python(entry), *entry.setup]))
        return 0
    zig = prepare_host()
    builder = Builder(args, zig, entries)
    if args.setup_only:
        status = set_up_only(builder, [*selected, *extra])
        say(f"set up in {time.monotonic() - started:.0f}s")
        return status
    shutil.rmtree(WORK, ignore_errors=True)
    for sub in ("logs", "wheels", "junit"):
        (WORK / sub).mkdir(parents=True)
    HYPOTHESIS.mkdir(parents=True, exist_ok=True)
    musl_wheels(Target(selected[0], "")).parent.mkdir(parents=True, exist_ok=True)
    make_sdist(builder)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(builder.job, selected))
    ok = summary(builder, selected, Path(args.outdir).resolve())
    say(f"done in {time.monotonic() - started:.0f}s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
