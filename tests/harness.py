"""What only the tests' own process needs, kept apart from helpers.py, which
every child interpreter imports: where the tree is, the one way the tests
start a child interpreter, reading fault reports off standard error, and
running scenarios against the failure-injection build.

The injection build (configure with -DKIV_FAULT_INJECTION=ON) is the module's
own objects linked so that each host call can be made to fail; its path is
given in KIV_INJECT_MODULE. tests/inject/inject.cpp documents the rules of
KIV_INJECT and the counts file read here.
"""

from __future__ import annotations

import dataclasses
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
from pathlib import Path
from typing import Any

from helpers import REPORT_HEADING

TESTS_DIR = Path(__file__).resolve().parent
REPO_ROOT = TESTS_DIR.parent


def module_origin() -> str:
    """The file of the shared object under test: whichever `kiv` this
    interpreter imports."""
    spec = importlib.util.find_spec("kiv")
    if spec is None or spec.origin is None:
        raise RuntimeError("kiv is not importable from this interpreter's path")
    return spec.origin


def child_path(module_dir: str) -> str:
    """PYTHONPATH for a child interpreter: the folder of the module under test,
    this folder, then this process's path."""
    parts = [module_dir, str(TESTS_DIR)] + [p for p in sys.path if p]
    return os.pathsep.join(parts)


def run_child(
    args: list[str],
    env: dict[str, str | None] | None = None,
    timeout: float = 60,
    cwd: str | None = None,
) -> subprocess.CompletedProcess:
    """Runs this interpreter with `args` in a fresh process that imports the
    same `kiv` as this one, and the suite's helpers. It gets this process's
    environment without KIV_BACKTRACE, then `env` (a None value removes the
    variable); its output is read as UTF-8, undecodable bytes replaced."""
    child_env = dict(os.environ)
    child_env.pop("KIV_BACKTRACE", None)
    child_env["PYTHONPATH"] = child_path(os.path.dirname(module_origin()))
    for name, value in (env or {}).items():
        if value is None:
            child_env.pop(name, None)
        else:
            child_env[name] = value
    return subprocess.run(
        [sys.executable, *args],
        capture_output=True,
        encoding="utf-8",
        errors="replace",
        env=child_env,
        timeout=timeout,
        cwd=cwd,
    )


def last_json(proc) -> Any:
    """The JSON value that a child which exited normally printed last on its
    standard output."""
    assert proc.returncode == 0, proc.stderr[-3000:]
    lines = proc.stdout.strip().splitlines()
    assert lines, proc.stderr[-3000:]
    return json.loads(lines[-1])


def binutil(name: str) -> str:
    """The path of binutils' program `name`; skips (or, under KIV_TEST_ALL,
    fails) when it is not installed."""
    import pytest  # here, so that child programs importing this module need no pytest

    path = shutil.which(name)
    if path is None:
        if os.environ.get("KIV_TEST_ALL"):
            pytest.fail(f"{name} is required when KIV_TEST_ALL is set")
        pytest.skip(f"{name} (binutils) is not installed")
    return path


# --- fault reports ----------------------------------------------------------------
_FIELD = re.compile(r"^  (thread|at|message|hint):\s+(.*)$")
_FRAME = re.compile(r"\[0x[0-9a-fA-F]+\]$")


@dataclasses.dataclass
class Report:
    """One fault report as written to standard error."""

    fields: dict[str, str]
    backtrace: list[str] | None  # the frames, when a backtrace was asked for
    first_line: int  # index of the heading among the lines of stderr

    @property
    def message(self) -> str:
        return self.fields.get("message", "")


def fault_reports(stderr: str) -> list[Report]:
    """The fault reports in `stderr`, in order."""
    lines = stderr.splitlines()
    reports: list[Report] = []
    i = 0
    while i < len(lines):
        if lines[i] != REPORT_HEADING:
            i += 1
            continue
        start = i
        fields: dict[str, str] = {}
        backtrace = None
        i += 1
        while i < len(lines):
            match = _FIELD.match(lines[i])
            if match:
                fields[match.group(1)] = match.group(2)
                i += 1
            elif lines[i] == "  backtrace:":
                backtrace = []
                i += 1
                while i < len(lines) and _FRAME.search(lines[i]):
                    backtrace.append(lines[i])
                    i += 1
            else:
                break
        reports.append(Report(fields, backtrace, start))
    return reports


def injected_message(function: str, nth: int | str) -> str:
    """The injection build's message for its failure of call `nth` of `function`."""
    return f"kiv-inject: call {nth} of {function} failed"


def line_index(stderr: str, text: str) -> int:
    """Index of the first line of `stderr` that contains `text`, or -1."""
    for i, line in enumerate(stderr.splitlines()):
        if text in line:
            return i
    return -1


# --- the injection build ------------------------------------------------------

INJECT_VARIABLE = "KIV_INJECT_MODULE"


def inject_module() -> str:
    """The injection build's file; skips (or, under KIV_TEST_ALL=1, fails)
    when none is given."""
    import pytest  # here, so that child programs importing this module need no pytest

    path = os.environ.get(INJECT_VARIABLE, "")
    if not path:
        reason = (
            f"{INJECT_VARIABLE} is not set: build with -DKIV_FAULT_INJECTION=ON and set it to "
            "the build's inject/kiv<EXT_SUFFIX> to run the injected-failure tests"
        )
        if os.environ.get("KIV_TEST_ALL") == "1":
            pytest.fail(f"KIV_TEST_ALL=1 but {reason}")
        pytest.skip(reason)
    path = os.path.abspath(path)
    if not os.path.isfile(path):
        pytest.fail(f"{INJECT_VARIABLE}={path} is not a file")
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if not path.endswith(suffix):
        pytest.fail(f"{INJECT_VARIABLE}={path} is not built for this interpreter ({suffix})")
    return path


# What every injected child starts with: the classes and helpers above, and
# load() bound to the injection build, "kiv" unless told another name.
_PRELUDE = """
import importlib.machinery, importlib.util, json, sys
import helpers
from helpers import Index, Shown, Unprintable, raising, show

def load(name="kiv"):
    return helpers.load(name, {path!r})
"""


@dataclasses.dataclass
class Counts:
    calls: int
    injected: int
    modes: tuple[str, ...]


@dataclasses.dataclass
class InjectedRun:
    returncode: int
    stdout: str
    stderr: str
    counts: dict[str, Counts]  # empty when the process did not exit normally
    log: list[tuple[str, int, str]]  # (function, call number, mode or "")

    @property
    def outcome(self) -> dict | None:
        """The JSON line the child's show() printed last, if any."""
        for line in reversed(self.stdout.splitlines()):
            if line.startswith("{"):
                return json.loads(line)
        return None

    @property
    def reports(self) -> list[Report]:
        return fault_reports(self.stderr)


def _read_counts(path: str) -> dict[str, Counts]:
    counts: dict[str, Counts] = {}
    if not os.path.exists(path):
        return counts
    with open(path, encoding="ascii") as f:
        for line in f:
            name, calls, injected, modes = line.split()
            counts[name] = Counts(
                int(calls), int(injected), () if modes == "-" else tuple(modes.split(","))
            )
    return counts


def _read_log(path: str) -> list[tuple[str, int, str]]:
    entries = []
    if not os.path.exists(path):
        return entries
    with open(path, encoding="ascii") as f:
        for line in f:
            parts = line.split()
            entries.append((parts[0], int(parts[1]), parts[2] if len(parts) > 2 else ""))
    return entries


def run_injected(
    module: str,
    code: str,
    inject: str = "",
    env: dict[str, str] | None = None,
    timeout: float = 60,
) -> InjectedRun:
    """Runs `code` (after a prelude that defines load() and show()) in a fresh
    interpreter, with KIV_INJECT set to `inject`."""
    with tempfile.TemporaryDirectory(prefix="kiv-inject-") as scratch:
        counts_path = os.path.join(scratch, "counts")
        log_path = os.path.join(scratch, "log")
        child_env = {
            "KIV_INJECT": inject,
            "KIV_INJECT_COUNTS": counts_path,
            "KIV_INJECT_LOG": log_path,
            **(env or {}),
        }
        program = _PRELUDE.format(path=module) + textwrap.dedent(code)
        proc = run_child(["-c", program], child_env, timeout, cwd=scratch)
        return InjectedRun(
            proc.returncode,
            proc.stdout,
            proc.stderr,
            _read_counts(counts_path),
            _read_log(log_path),
        )
