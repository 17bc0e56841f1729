"""Shared fixtures: where the module under test lives and fresh interpreters.

The suite tests whichever `kiv` the interpreter imports (an installed wheel, or
a build directory put first on the path by scripts/test-all). Scenarios that
depend on process state run in a fresh interpreter with the same path.
"""

from __future__ import annotations

import textwrap

import pytest

import harness
import pypy_decides
from helpers import PYPY


def pytest_collection_modifyitems(config, items):
    """Under PyPy, the tests whose outcome PyPy decides must fail, and those
    that cannot run there are skipped, as pypy_decides.py lists them."""
    if not PYPY:
        return
    for item in items:
        reason = pypy_decides.entry_for(item.nodeid, pypy_decides.CANNOT_RUN)
        if reason is not None:
            item.add_marker(pytest.mark.skip(reason=f"PyPy: {reason}"))
            continue
        decided = pypy_decides.entry_for(item.nodeid, pypy_decides.DECIDED)
        if decided is not None:
            item.add_marker(pytest.mark.xfail(strict=decided.strict, reason=f"PyPy decides: {decided.reason}"))


@pytest.fixture(scope="session")
def module_path() -> str:
    """The file of the shared object under test."""
    return harness.module_origin()


@pytest.fixture(scope="session")
def kiv_module():
    import kiv

    return kiv


@pytest.fixture(scope="session")
def betti_numbers(kiv_module):
    return kiv_module.submodule.betti_numbers


@pytest.fixture
def run_python():
    """Runs `code` in a fresh interpreter; returns the CompletedProcess."""

    def run(code: str, env: dict[str, str] | None = None, timeout: float = 60):
        return harness.run_child(["-c", textwrap.dedent(code)], env, timeout)

    return run


@pytest.fixture
def run_program():
    """Runs the program children/NAME with ARGS in a fresh interpreter;
    returns the CompletedProcess."""

    def run(name: str, *args: str, env: dict[str, str] | None = None, timeout: float = 60):
        return harness.run_child([str(harness.TESTS_DIR / "children" / name), *args], env, timeout)

    return run
