"""Where an interpreter of lib/interpreters.txt runs, and how the scripts run
things there: the host, the host as an i686 machine (host-i386), or a Debian
root of scripts/setup-root (SUITE-ARCH), entered with scripts/in-root; an
arm64 root's programs run under qemu's user-mode emulator. Also the tools of
every place: lib/common.sh's helpers, cached environments (lib/venv_cache.py),
the free-threaded interpreters' preload, logged commands and the counts of a
pytest run (whose command is lib/module_build.py's).

Imported by lib/test_matrix.py (scripts/test-all), scripts/build-wheels and
bench/harness.py.
"""

import os
import shlex
import subprocess
from pathlib import Path
from typing import Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

from junit_counts import Counts, junit_counts

REPO = Path(__file__).resolve().parents[2]
SCRIPTS = REPO / "scripts"
COMMON = SCRIPTS / "lib" / "common.sh"
VENV_CACHE = SCRIPTS / "lib" / "venv_cache.py"
# The caches shared by runs and checkouts (KIV_CACHE of lib/common.sh).
CACHE = Path(os.environ.get("KIV_CACHE", "/var/cache/kiv"))
VENVS = CACHE / "venvs"
HOST_PLACES = ("host", "host-i386")


def root_of(place: str) -> Optional[Tuple[str, str]]:
    """(SUITE, ARCH) of a root place; None for the host."""
    if place in HOST_PLACES:
        return None
    suite, _, arch = place.partition("-")
    return suite, arch


def root_path(place: str) -> Path:
    """Where setup-root keeps PLACE's root (kiv_root_path of lib/common.sh)."""
    return CACHE / "roots" / place


def emulated(place: str) -> bool:
    """True where the programs run under emulation (an arm64 root)."""
    return place.endswith("-arm64")


def at(place: str, argv: Sequence[str], env: Optional[Mapping[str, str]] = None,
       binds: Iterable[Path] = (), cwd: Optional[Path] = None) -> List[str]:
    """ARGV as run at PLACE, as a machine of its architecture, with ENV added
    (a root's environment otherwise starts empty; the host's is inherited),
    from CWD; a root also mounts BINDS at their own paths."""
    setarch = ["setarch", "i686"] if place.endswith("i386") else []
    enter: List[str] = []
    if place not in HOST_PLACES:
        enter = [str(SCRIPTS / "in-root"), *(word for path in binds for word in ("--bind", str(path))), place]
    chdir = ["-C", str(cwd)] if cwd else []
    pairs = [f"{key}={value}" for key, value in (env or {}).items()]
    return [*setarch, *enter, "env", *chdir, *pairs, *argv]


def shell_helper(function: str, *args: str) -> List[str]:
    """The command that calls FUNCTION of lib/common.sh with ARGS."""
    return ["bash", "-c", f'source {shlex.quote(str(COMMON))} && {function} "$@"', function, *args]


def setup_root_command(place: str, packages: Sequence[str]) -> List[str]:
    """The command that makes PLACE's root (or adds PACKAGES to it)."""
    suite, arch = root_of(place) or ("", "")
    return [str(SCRIPTS / "setup-root"), suite, arch, *packages]


def venv_argv(python: str, venv: Path, venv_args: Sequence[str], pip_args: Sequence[str]) -> List[str]:
    """The command, to run where PYTHON lives, that makes or reuses VENV of
    PYTHON with PIP_ARGS installed (lib/venv_cache.py)."""
    return [python, str(VENV_CACHE), str(venv), *venv_args, "--", *pip_args]


def foreign_venv_argv(host_python: str, place: str, platform: str, python: str, venv: Path,
                      venv_args: Sequence[str], pip_args: Sequence[str]) -> List[str]:
    """The host's command that fills VENV of PYTHON, which runs at PLACE only
    under emulation, natively with HOST_PYTHON's pip and PLATFORM's wheels."""
    return [host_python, str(VENV_CACHE), "--foreign", place, platform, python, str(venv), *venv_args, "--",
            *pip_args]


def no_yield_preload(place: str, python: str) -> Optional[str]:
    """The sched_yield that setup-free-threaded leaves beside a free-threaded
    interpreter of a root (see there why), as the root sees it; None where
    there is none."""
    if place in HOST_PLACES or not python.startswith("/"):
        return None
    inside = Path(python).parent.parent / "lib" / "kiv-no-yield.so"
    return str(inside) if (root_path(place) / inside.relative_to("/")).exists() else None


def counts(junit: Path) -> Optional[Counts]:
    """(passed, failed, skipped) of a pytest JUnit report; None without one."""
    return junit_counts(str(junit))


def run_logged(command: Sequence[str], log: Path, env: Optional[Dict[str, str]] = None,
               timeout: Optional[float] = None, cwd: Optional[Path] = None) -> int:
    """Runs COMMAND with its output appended to LOG; its exit code (124 when
    it timed out)."""
    with open(log, "a") as out:
        out.write(f"\n$ {shlex.join(command)}\n")
        out.flush()
        try:
            return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  env=env, cwd=cwd, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return 124


def output_logged(command: Sequence[str], log: Path) -> Optional[str]:
    """COMMAND's standard output, stripped; None, with its output appended to
    LOG, when it fails."""
    proc = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        with open(log, "a") as out:
            out.write(f"\n$ {shlex.join(command)}\n{proc.stdout}{proc.stderr}")
        return None
    return proc.stdout.strip()
