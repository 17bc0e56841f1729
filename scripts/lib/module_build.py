"""The module and its fault-injection build for one interpreter, and how the
whole suite runs against them: what scripts/test-all (lib/test_matrix.py, for
each interpreter of its matrix) and scripts/test-here (for the one at hand)
both do.
"""

import os
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

REPO = Path(__file__).resolve().parents[2]

# Run by the interpreter under test: its pointer width and extension suffix.
PROBE = "import struct, sysconfig; print(struct.calcsize('P') * 8, sysconfig.get_config_var('EXT_SUFFIX'))"


def build_commands(python: str, builddir: Path, args: Sequence[str] = (), cmake: str = "cmake",
                   ninja: Optional[str] = None) -> List[List[str]]:
    """The configure and build commands that make kiv and its injection build
    (BUILDDIR/inject) for PYTHON, with warnings as errors; NINJA pins the
    build program where the one on PATH may not be the real one."""
    program = [f"-DCMAKE_MAKE_PROGRAM={ninja}"] if ninja else []
    configure = [cmake, "-S", str(REPO), "-B", str(builddir), "-G", "Ninja", *program,
                 f"-DPython_EXECUTABLE={python}", "-DKIV_WERROR=ON", "-DKIV_FAULT_INJECTION=ON", *args]
    return [configure, [cmake, "--build", str(builddir)]]


def suite_environment(builddir: Path, suffix: str) -> Tuple[Dict[str, str], Optional[str]]:
    """The variables under which the suite tests the objects of BUILDDIR for
    an interpreter of extension suffix SUFFIX, every test required to run
    (KIV_TEST_ALL), and what is wrong when the injection build is missing."""
    env = {"PYTHONPATH": str(builddir), "KIV_TEST_ALL": "1"}
    inject = builddir / "inject" / f"kiv{suffix}"
    if not inject.exists():
        return env, f"no fault-injection object at {os.path.relpath(inject, REPO)}"
    env["KIV_INJECT_MODULE"] = str(inject)
    return env, None


def pytest_command(python: Sequence[str], junit: Path, args: Sequence[str] = (),
                   tests: Sequence[str] = ("tests",)) -> List[str]:
    """The suite (or the TESTS named) under PYTHON, its results also in JUNIT."""
    return [*python, "-m", "pytest", *tests, "-p", "no:cacheprovider", "-q", "-rfEs", f"--junitxml={junit}", *args]
