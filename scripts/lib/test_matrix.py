"""The interpreter matrix of scripts/test-all: builds the module for each
CPython and runs the whole suite under it, several interpreters at a time,
then prints the time each stage took and a summary table.

The interpreters are those of lib/interpreters.txt with the role `test`: on
the host (pyenv versions, Debian's own python3.N and its debug build, the
32-bit launcher of setup-i386), and in the Debian roots of setup-root. A root
interpreter builds with the root's own compiler and CMake and runs inside the
root (scripts/in-root), so it is tested against its own C library and loader.

Run by scripts/test-all, which installs the host's packages first; see there
for the options.
"""

import argparse
import concurrent.futures
import dataclasses
import fcntl
import os
import shlex
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parent))
from places import (
    REPO,
    SCRIPTS,
    VENVS,
    at,
    counts,
    no_yield_preload,
    output_logged,
    run_logged,
    setup_root_command,
    shell_helper,
    venv_argv,
)

from interpreters import Interpreter, interpreters, pyenv_missing, pyenv_python, static_reason, test_tools
from module_build import PROBE, build_commands, pytest_command, suite_environment

TESTROOT = REPO / "build" / "test"


@dataclasses.dataclass(frozen=True)
class RootPython:
    """An interpreter of a setup-root root: /usr/bin/<python> there, or the
    one that `setup` (a script in scripts/ and its arguments) builds into the
    root and prints the path of."""

    suite: str
    arch: str
    version: str
    # A toolchain file under scripts/ to build with instead of the root's g++:
    # a portable one (zig, from the host) where the root's compiler is older
    # than the sources need.
    toolchain: Optional[str] = None
    setup: Tuple[str, ...] = ()

    @property
    def tag(self) -> str:
        return f"{self.suite}-{self.arch}-{self.version}"


# What a root needs to build and test the module (readelf for the
# fault-injection build), and node for pyright in the suite whose roots hold
# the `static` interpreters.
ROOT_BUILD_PACKAGES = ("cmake", "ninja-build", "binutils")
ROOT_COMPILER_PACKAGES = ("g++",)
ROOT_SUITE_PACKAGES = {"trixie": ("nodejs",)}


@dataclasses.dataclass
class Run:
    """One interpreter's run: where it comes from, and how it went."""

    tag: str
    python: str  # the base interpreter (inside the root for a root run)
    kind: str  # pyenv, debian, pypy, i386 or root
    root: Optional[RootPython] = None
    # Its line of lib/interpreters.txt.
    entry: Optional[Interpreter] = None
    bits: str = "?"
    counts: Optional[Tuple[int, int, int]] = None
    rc: Optional[int] = None
    stages: Dict[str, float] = dataclasses.field(default_factory=dict)
    notes: List[str] = dataclasses.field(default_factory=list)
    # Why the interpreter is not on this machine and how to get it; the run
    # then fails, or with --skip-missing is skipped.
    missing: Optional[str] = None
    # What the run left out on purpose, for the summary; not failures.
    remarks: List[str] = dataclasses.field(default_factory=list)

    @property
    def dir(self) -> Path:
        return TESTROOT / self.tag

    @property
    def log(self) -> Path:
        return self.dir / "log.txt"

    @property
    def ok(self) -> bool:
        return self.rc == 0 and not self.notes

    def list_line(self) -> str:
        if self.missing:
            return f"{self.tag} - missing: {self.missing}"
        kind = f"root:{self.root.suite}-{self.root.arch}" if self.root else self.kind
        return f"{self.tag} {self.python} {kind}"


# --- finding the interpreters ---------------------------------------------------


def run_of(entry: Interpreter, i386_launcher: str) -> Run:
    """The run of a `test` interpreter of the list (marked missing for a pyenv
    version that is not installed)."""
    if entry.root:
        suite, arch = entry.root
        root = RootPython(suite, arch, entry.version, entry.toolchain, entry.setup)
        python = str(SCRIPTS / entry.setup[0]) if entry.setup else f"/usr/bin/{entry.python}"
        return Run(root.tag, python, "root", root=root)
    if entry.place == "host-i386":
        return Run(f"i386-{entry.version}", i386_launcher, "i386")
    if entry.python == "pyenv":
        python = pyenv_python(entry.version)
        if python is None:
            return Run(f"pyenv-{entry.version}", "pyenv", "pyenv", missing=pyenv_missing(entry.version))
        return Run(f"pyenv-{python.parent.parent.name}", str(python), "pyenv")
    if entry.pypy:
        return Run(f"pypy-{entry.version[len('pp'):]}", entry.python, "pypy")
    debug = "-dbg" if entry.python.endswith("-dbg") else ""
    return Run(f"debian-{entry.version}{debug}", entry.python, "debian")


def find_runs(i386_launcher: str) -> List[Run]:
    runs = [dataclasses.replace(run_of(entry, i386_launcher), entry=entry)
            for entry in interpreters() if "test" in entry.roles]
    return runs


def refuse_missing(runs: Sequence[Run], skip: bool) -> bool:
    """Names the runs whose interpreter is missing, on standard error; False
    when there are some and they are not to be skipped."""
    missing = [run for run in runs if run.missing]
    for run in missing:
        print(f"test-all: {'skipping' if skip else 'missing'} {run.tag}: {run.missing}", file=sys.stderr)
    if missing and not skip:
        print("test-all: these interpreters of scripts/lib/interpreters.txt are missing here;"
              " install them, or pass --skip-missing to run without them", file=sys.stderr)
        return False
    return True


# --- running things ---------------------------------------------------------------

print_lock = threading.Lock()


def say(text: str) -> None:
    with print_lock:
        print(text, flush=True)


def in_root(run: Run, command: Sequence[str], cwd: Path = REPO, env: Optional[Dict[str, str]] = None) -> List[str]:
    """COMMAND inside the run's root, as a machine of the root's architecture."""
    assert run.root is not None
    env = dict(env or {})
    binds = []
    if run.root.toolchain and ZIG.dir:
        binds = [ZIG.dir]
        # The toolchain file's compiler checks see the environment, not -DKIV_ZIG.
        env.update({"ZIG_GLOBAL_CACHE_DIR": str(ZIG.dir / "cache"), "KIV_ZIG": str(ZIG.path)})
    return at(f"{run.root.suite}-{run.root.arch}", command, env=env, binds=binds, cwd=cwd)


class Zig:
    """The portable toolchain's zig (scripts/setup-zig), set up once for all
    runs that build with it."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.path: Optional[Path] = None
        self.dir: Optional[Path] = None
        self.failed = False

    def ensure(self, run: Run, timings: Dict[str, float]) -> bool:
        with self.lock:
            if self.path is None and not self.failed:
                started = time.monotonic()
                found = output(run, [str(SCRIPTS / "setup-zig")])
                timings["setup-zig"] = time.monotonic() - started
                if found:
                    self.path = Path(found.splitlines()[-1])
                    # setup-zig's environment, which holds zig's own library.
                    self.dir = self.path.parent.parent
                else:
                    self.failed = True
            return self.path is not None


ZIG = Zig()


def call(run: Run, command: Sequence[str], timeout: Optional[float] = None,
         env: Optional[Dict[str, str]] = None, cwd: Path = REPO) -> int:
    """Runs COMMAND with its output appended to the run's log; its exit code
    (124 when it timed out)."""
    return run_logged(command, run.log, env=env, timeout=timeout, cwd=cwd)


def output(run: Run, command: Sequence[str]) -> Optional[str]:
    """COMMAND's output; None (its output in the run's log) when it failed."""
    return output_logged(command, run.log)


class Stage:
    """Times a stage of a run into run.stages."""

    def __init__(self, run: Run, name: str):
        self.run, self.name = run, name

    def __enter__(self) -> "Stage":
        self.start = time.monotonic()
        return self

    def __exit__(self, *exc: object) -> None:
        self.run.stages[self.name] = time.monotonic() - self.start


def run_python(run: Run, venv: bool) -> List[str]:
    """How to start the run's test interpreter (its venv's when it has one)."""
    python = str(venv_of(run) / "bin" / "python") if venv else run.python
    return [python]


def venv_of(run: Run) -> Path:
    """The run's environment of test tools, which build-wheels --check shares."""
    assert run.entry is not None
    return VENVS / run.entry.tools_venv


def static(run: Run) -> bool:
    """Whether the static checkers run under this run's interpreter."""
    return run.entry is not None and "static" in run.entry.roles


def run_command(run: Run, command: Sequence[str], **kw) -> List[str]:
    return in_root(run, command, **kw) if run.root else list(command)


def ensure_venv(run: Run) -> bool:
    """The run's venv of the test tools (lib/interpreters.py's test_tools),
    made by lib/venv_cache.py where the interpreter lives and reused while it
    matches."""
    command = venv_argv(run.python, venv_of(run), (), test_tools(static(run)))
    if call(run, run_command(run, command)) != 0:
        run.notes.append("could not create the venv")
        return False
    return True


def build(run: Run, jobs_per_build: int, timings: Dict[str, float]) -> bool:
    args: List[str] = []
    level = {"CMAKE_BUILD_PARALLEL_LEVEL": str(jobs_per_build)}
    if run.root and run.root.toolchain:
        if not ZIG.ensure(run, timings):
            run.notes.append("scripts/setup-zig failed")
            return False
        args += [f"-DCMAKE_TOOLCHAIN_FILE={SCRIPTS / run.root.toolchain}", f"-DKIV_ZIG={ZIG.path}"]
    elif run.kind == "i386":
        args.append(f"-DCMAKE_TOOLCHAIN_FILE={SCRIPTS / 'i386.cmake'}")
    # The host's Debian cmake and ninja by path: pyenv's shims on PATH may point at nothing.
    tools = {} if run.root else {"cmake": "/usr/bin/cmake", "ninja": "/usr/bin/ninja"}
    commands = build_commands(run.python, run.dir / "build", args, **tools)
    if run.root:
        ok = all(call(run, in_root(run, command, env=level)) == 0 for command in commands)
    else:
        ok = all(call(run, command, env={**os.environ, **level}) == 0 for command in commands)
    if not ok:
        run.notes.append("the build failed")
    return ok


def test(run: Run, use_venv: bool, timeout: float, pytest_args: Sequence[str]) -> None:
    builddir = run.dir / "build"
    junit = run.dir / "junit.xml"
    junit.unlink(missing_ok=True)
    python = run_python(run, use_venv)
    found = output(run, run_command(run, [*python, "-c", PROBE]))
    if found is None:
        run.notes.append("the interpreter does not start")
        return
    run.bits, suffix = found.split()
    if call(run, shell_helper("check_module_object", str(builddir / f"kiv{suffix}"), run.bits)) != 0:
        run.notes.append("the built object breaks the loader contract")
    env, missing = suite_environment(builddir, suffix)
    if missing:
        run.notes.append(missing)
    if not static(run):
        env["KIV_SKIP_STATIC_CHECKERS"] = static_reason(interpreters())
        run.remarks.append("static checkers skipped")
    preload = no_yield_preload(run.entry.place, run.python) if run.root and run.entry else None
    if preload:
        env["LD_PRELOAD"] = preload
    pytest = pytest_command(python, junit, pytest_args)
    if run.root:
        command = in_root(run, pytest, env=env)
        host_env = None
    else:
        command = pytest
        host_env = {k: v for k, v in os.environ.items() if k != "PYTHONHOME"}
        host_env.update(env)
    run.rc = call(run, command, timeout=timeout, env=host_env)
    run.counts = counts(junit)
    if run.rc == 5:
        run.notes.append("pytest ran no test")
    elif run.rc == 124:
        run.notes.append(f"timed out after {timeout:.0f}s")


def execute(run: Run, root_ready: Optional[concurrent.futures.Future], args: argparse.Namespace) -> Run:
    run.dir.mkdir(parents=True, exist_ok=True)
    # Two runs in one working tree share build/test/<tag>: one at a time each.
    with open(run.dir / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        run.log.write_text("")
        if root_ready is not None and not root_ready.result():
            run.notes.append("its Debian root could not be set up")
        else:
            say(f"test-all: {run.tag}: started ({run.python})")
            with Stage(run, "total"):
                steps(run, args)
    state = "passed" if run.ok else "FAILED"
    say(f"test-all: {run.tag}: {state} in {seconds(run.stages.get('total'))} (log: {run.log.relative_to(REPO)})")
    if not run.ok:
        say(log_tail(run.log))
    return run


def steps(run: Run, args: argparse.Namespace) -> None:
    if run.root and run.root.setup:
        with Stage(run, "setup"):
            built = output(run, [run.python, *run.root.setup[1:]])
        if not built:
            run.notes.append(f"scripts/{shlex.join(run.root.setup)} failed")
            return
        run.python = built
    use_venv = run.kind in ("pyenv", "pypy", "root")
    if use_venv:
        with Stage(run, "venv"):
            if not ensure_venv(run):
                return
    elif call(run, [run.python, "-c", "import pytest, hypothesis"]) != 0:
        run.notes.append("Debian's pytest or hypothesis is missing")
        return
    with Stage(run, "build"):
        if not build(run, args.jobs_per_build, args.timings):
            return
    with Stage(run, "test"):
        test(run, use_venv, args.timeout, args.pytest_args)


def log_tail(path: Path, lines: int = 40) -> str:
    text = path.read_text(errors="replace").splitlines()[-lines:] if path.exists() else []
    return "\n".join(f"  | {line}" for line in text)


def setup_root(suite: str, arch: str, packages: Sequence[str], timings: Dict[str, float]) -> bool:
    started = time.monotonic()
    log = TESTROOT / f"setup-root-{suite}-{arch}.log"
    with open(log, "w") as out:
        rc = subprocess.run(setup_root_command(f"{suite}-{arch}", packages),
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
    timings[f"setup-root {suite} {arch}"] = time.monotonic() - started
    if rc != 0:
        say(f"test-all: setup-root {suite} {arch} failed (log: {log.relative_to(REPO)}):")
        say(log_tail(log))
    return rc == 0


def check_memory(timings: Dict[str, float]) -> Run:
    run = Run("check-memory", str(SCRIPTS / "check-memory"), "command")
    run.dir.mkdir(parents=True, exist_ok=True)
    run.log.write_text("")
    say("test-all: check-memory: started")
    with Stage(run, "total"):
        run.rc = call(run, [str(SCRIPTS / "check-memory")])
    if run.rc != 0:
        run.notes.append("failed")
    say(f"test-all: check-memory: {'passed' if run.ok else 'FAILED'} in {run.stages['total']:.0f}s"
        f" (log: {run.log.relative_to(REPO)})")
    if not run.ok:
        say(log_tail(run.log))
    return run


def seconds(value: Optional[float]) -> str:
    return "-" if value is None else f"{value:.0f}s"


def note_of(run: Run) -> str:
    return f"skipped (--skip-missing): {run.missing}" if run.missing else "; ".join(run.notes + run.remarks)


def summary(runs: Sequence[Run], timings: Dict[str, float], wall: float, jobs: int) -> bool:
    print("\n===== stages =====")
    for name, value in timings.items():
        print(f"{name:<32} {seconds(value):>6}")
    print("\n===== summary =====")
    head = ("interpreter", "bits", "passed", "failed", "skipped", "exit", "venv", "build", "test", "total")
    print("{:<22} {:>4} {:>7} {:>7} {:>8} {:>5} {:>6} {:>6} {:>6} {:>6}  note".format(*head))
    totals = [0, 0, 0]
    for run in runs:
        counts = run.counts or ("-", "-", "-")
        if run.counts:
            totals = [a + b for a, b in zip(totals, run.counts)]
        print("{:<22} {:>4} {:>7} {:>7} {:>8} {:>5} {:>6} {:>6} {:>6} {:>6}  {}".format(
            run.tag, run.bits, *counts, "-" if run.rc is None else run.rc,
            seconds(run.stages.get("venv")), seconds(run.stages.get("build")),
            seconds(run.stages.get("test")), seconds(run.stages.get("total")), note_of(run)))
    print(f"wall time: {wall:.0f}s with up to {min(jobs, len(runs))} runs at a time"
          f" on {len(os.sched_getaffinity(0))} CPUs")
    # The plain closing line that CI reads.
    print(f"total: {totals[0]} passed, {totals[1]} failed, {totals[2]} skipped")
    if any("static checkers skipped" in run.remarks for run in runs):
        print(f"static checkers skipped where the note says so: {static_reason(interpreters())}")
    failed = [run for run in runs if not run.ok and not run.missing]
    skipped = [run.tag for run in runs if run.missing]
    also = f"; {len(skipped)} skipped as missing: {', '.join(skipped)}" if skipped else ""
    if failed:
        print(f"test-all: FAILED ({len(failed)} of {len(runs)} runs: {', '.join(r.tag for r in failed)}){also}")
        return False
    print(f"test-all: all runs passed{also}")
    return True


def default_jobs() -> int:
    # Each run is mostly one busy process; builds share what is left.
    return max(1, len(os.sched_getaffinity(0)))


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(prog="test-all")
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--skip-missing", action="store_true")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("KIV_TEST_JOBS", 0)) or default_jobs())
    parser.add_argument("--i386-launcher", required=True)
    argv = list(argv)
    split = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[:split])
    args.pytest_args = argv[split + 1:]
    args.timeout = float(os.environ.get("KIV_TEST_TIMEOUT", "1800"))
    cpus = len(os.sched_getaffinity(0))

    def wanted(tag: str) -> bool:
        return not args.only or any(text in tag for text in args.only)

    runs = [run for run in find_runs(args.i386_launcher) if wanted(run.tag)]
    memory = wanted("check-memory") and (SCRIPTS / "check-memory").exists()
    if args.list:
        for run in runs:
            print(run.list_line())
        if memory:
            print(f"check-memory {SCRIPTS / 'check-memory'} command")
        return 0 if refuse_missing(runs, args.skip_missing) else 1
    if not refuse_missing(runs, args.skip_missing):
        return 1
    skipped, runs = [run for run in runs if run.missing], [run for run in runs if not run.missing]
    if not runs and not memory:
        why = "every interpreter chosen is missing" if skipped else f"nothing matches --only {' '.join(args.only)}"
        print(f"test-all: {why}", file=sys.stderr)
        return 1
    args.jobs_per_build = max(1, cpus // max(1, min(args.jobs, len(runs) or 1)))

    started = time.monotonic()
    timings: Dict[str, float] = {}
    args.timings = timings
    TESTROOT.mkdir(parents=True, exist_ok=True)
    # The roots are set up side by side (mostly downloads), each once; the
    # runs that need one wait for it.
    needed: Dict[Tuple[str, str], List[str]] = {}
    for run in runs:
        if run.root:
            packages = needed.setdefault(
                (run.root.suite, run.root.arch),
                [*ROOT_BUILD_PACKAGES, *ROOT_SUITE_PACKAGES.get(run.root.suite, ())])
            own = () if run.root.toolchain else ROOT_COMPILER_PACKAGES
            packages.extend(p for p in own if p not in packages)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(needed))) as root_pool, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        ready = {key: root_pool.submit(setup_root, *key, packages, timings) for key, packages in needed.items()}
        memory_run = pool.submit(check_memory, timings) if memory else None
        # Root runs first: they wait on their root while host runs go ahead.
        futures = [pool.submit(execute, run, ready[(run.root.suite, run.root.arch)] if run.root else None, args)
                   for run in runs]
        done = [future.result() for future in futures]
        if memory_run is not None:
            done.append(memory_run.result())
    return 0 if summary([*done, *skipped], timings, time.monotonic() - started, args.jobs) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
