"""Helpers for the whole suite, imported both by the tests and by the programs
they run in fresh interpreters (every child gets this folder on its path):
the platform word, the argument objects the tests call with, loading the
shared object under either module name, reading fault reports off standard
error, and running scenarios against the failure-injection build.

The injection build (configure with -DKIV_FAULT_INJECTION=ON) is the module's
own objects linked so that each host call can be made to fail; its path is
given in KIV_INJECT_MODULE. tests/inject/inject.cpp documents the rules of
KIV_INJECT and the counts file read here.
"""

from __future__ import annotations

import dataclasses
import importlib.machinery
import importlib.util
import json
import os
import re
import struct
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
from pathlib import Path
from typing import Any, Callable

TESTS_DIR = Path(__file__).resolve().parent
REPO_ROOT = TESTS_DIR.parent

WORD_BITS = struct.calcsize("P") * 8
WORD = 2**WORD_BITS
WORD_MAX = WORD - 1

REPORT_HEADING = "kiv: internal fault"
HINT = "set KIV_BACKTRACE=1 to add a backtrace to each report"
RESUME_BANNER = "--- kiv: a native fault came back through Python code and resumes here ---"
STACK_TRACE_LINE = "Python stack trace below:"
ABORT_LINE = "kiv: a fault escaped the call guard; aborting the process"
PANIC = "uncaught panic at ffi boundary"

# The fault exception's class, and the messages of the faults it carries.
FAULT_CLASS = "kiv.NativeFault"
API_FAILED = "Python API call failed"
APPEND_FAILED = "could not append __name__ to __all__"
NAME_NOT_UTF8 = "PyModule_GetName expected to return utf8"
TYPE_MISSING = "Exception type missing"
VALUE_MISSING = "Exception value missing"
CLASS_FAILED = "Failed to initialize new exception type."
FORMAT_FAILED = "a formatting trait implementation returned an error"
RESUMED = "Unwrapped panic from Python code"
# The interpreter's SystemError for a failure that set no exception.
FALLBACK = "attempted to fetch exception but none was set"
# The ImportError of every initialisation after the first in a process.
ONCE = "kiv modules may only be initialized once per interpreter process"


# --- argument objects -----------------------------------------------------------


class Index:
    """An argument whose __index__ runs `action` and returns what it returns.
    Counts its calls; given a `log`, also appends `tag` to it on each call."""

    def __init__(self, action: Callable[[], Any], log: list | None = None, tag: Any = None):
        self.action, self.log, self.tag = action, log, tag
        self.calls = 0

    def __index__(self):
        self.calls += 1
        if self.log is not None:
            self.log.append(self.tag)
        return self.action()

    def __repr__(self) -> str:
        name = getattr(self.action, "__name__", "action")
        return f"Index({name})" if self.tag is None else f"Index#{self.tag}({name})"


def raising(exc: BaseException) -> Callable[[], Any]:
    """An action that raises `exc`."""

    def action():
        raise exc

    return action


def returning(value: Any) -> Callable[[], Any]:
    """An action that returns `value`."""

    def action():
        return value

    action.__name__ = f"returns {value!r}"
    return action


class Yielding:
    """An argument whose __index__ lets other threads run before answering."""

    def __init__(self, value: int):
        self.value = value

    def __index__(self) -> int:
        # A switch interval of a microsecond makes this a likely switch point.
        sum(range(50))
        return self.value


def throw(error: BaseException):
    """Raises `error`, where only an expression fits (a lambda)."""
    raise error


class IntSub(int):
    pass


class TypeErrorSub(TypeError):
    pass


class Hostile:
    """A message object (of a TypeError, say) whose str() raises."""

    def __str__(self) -> str:
        raise RuntimeError("no str() for this message")

    def __repr__(self) -> str:
        return "Hostile()"


class Unprintable(str):
    """A str (so usable as a keyword name) whose str() raises."""

    def __str__(self):
        raise RuntimeError("no str() for this object")


class Shown(str):
    """A keyword name whose str() is `shown`, or raises it when it is an
    exception: matching goes by the characters, messages by str()."""

    def __new__(cls, chars: str, shown: Any):
        made = super().__new__(cls, chars)
        made.shown = shown
        return made

    def __str__(self):
        if isinstance(self.shown, BaseException):
            raise type(self.shown)(*self.shown.args)
        return self.shown

    def __repr__(self) -> str:
        return f"Shown({str.__str__(self)!r}, {self.shown!r})"


# --- loading ----------------------------------------------------------------------


def load(name: str, path: str):
    """The shared object at `path` loaded as module `name`, which picks its
    entry point ("kiv" or "homology"), the way the import system loads an
    extension file: entered in sys.modules, then executed."""
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


# --- outcomes ---------------------------------------------------------------------


def qualified_name(kind: type) -> str:
    """"module.QualName" of a class, as the tests spell exception classes."""
    return kind.__module__ + "." + kind.__qualname__


def outcome_of(call: Callable[[], Any]) -> tuple[Any, BaseException | None]:
    """(what `call` returned, None), or (None, what it raised)."""
    try:
        return call(), None
    except BaseException as e:  # noqa: BLE001 - the fault class is a BaseException
        return None, e


def caught(call: Callable[[], Any]) -> BaseException:
    """What `call` raised; AssertionError when it returned."""
    _, error = outcome_of(call)
    if error is None:
        raise AssertionError("no exception")
    return error


def summary(error: BaseException) -> dict:
    """The class and text of an exception, as JSON."""
    return {"type": qualified_name(type(error)), "message": str(error)}


def show(action: Callable[[], Any]) -> None:
    """Prints the outcome of `action` as one JSON line (for child programs)."""
    value, e = outcome_of(action)
    if e is not None:
        kind = type(e)
        outcome = {
            "raised": qualified_name(kind),
            "message": str(e),
            "args": [str(arg) for arg in e.args],
            "bases": [qualified_name(b) for b in kind.__mro__[1:]],
            "cause": None
            if e.__cause__ is None
            else [type(e.__cause__).__qualname__, str(e.__cause__)],
        }
    else:
        outcome = {"returned": value}
    sys.stderr.flush()
    print(json.dumps(outcome, default=repr), flush=True)


def child_path(module_dir: str) -> str:
    """PYTHONPATH for a child interpreter: the folder of the module under test,
    this folder, then this process's path."""
    parts = [module_dir, str(TESTS_DIR)] + [p for p in sys.path if p]
    return os.pathsep.join(parts)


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
        child_env = dict(os.environ)
        for name in ("KIV_BACKTRACE", "KIV_INJECT", "KIV_INJECT_COUNTS", "KIV_INJECT_LOG"):
            child_env.pop(name, None)
        child_env.update(
            {"KIV_INJECT": inject, "KIV_INJECT_COUNTS": counts_path, "KIV_INJECT_LOG": log_path}
        )
        inherited = child_env.get("PYTHONPATH", "")
        child_env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(TESTS_DIR), inherited]))
        child_env.update(env or {})
        program = _PRELUDE.format(path=module) + textwrap.dedent(code)
        proc = subprocess.run(
            [sys.executable, "-c", program],
            capture_output=True,
            encoding="utf-8",
            errors="replace",
            env=child_env,
            timeout=timeout,
            cwd=scratch,
        )
        return InjectedRun(
            proc.returncode,
            proc.stdout,
            proc.stderr,
            _read_counts(counts_path),
            _read_log(log_path),
        )
