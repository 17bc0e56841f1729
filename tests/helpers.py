"""What the tests and the programs they run in fresh interpreters share
(every child gets this folder on its path): the platform word, the texts the
module writes, the argument objects the tests call with, loading the shared
object under either module name, and printing an outcome as JSON.

Several hundred children import this module in a run of the suite, so it
imports no more than a fresh interpreter has nearly loaded already; what only
the tests' own process needs is in harness.py.
"""

from __future__ import annotations

import importlib.machinery
import importlib.util
import json
import struct
import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable

WORD_BITS = struct.calcsize("P") * 8
WORD = 2**WORD_BITS
WORD_MAX = WORD - 1

# PyPy runs the module through its own C API layer; what that layer decides
# differently is listed in pypy_decides.py.
PYPY = sys.implementation.name == "pypy"


def u64_overflow_text(value: int) -> str:
    """The interpreter's OverflowError text for reading `value`, below 0 or
    at least 2**64, as an unsigned 64-bit int (PyLong_AsUnsignedLongLong)."""
    if PYPY:
        # PyPy's own texts for that read (PyPy 7.3.11 and 7.3.19).
        return "cannot convert negative integer to unsigned int" if value < 0 else "integer too large"
    try:
        value.to_bytes(8, "little", signed=False)
    except OverflowError as error:
        return str(error)
    raise ValueError(f"{value} fits in 64 bits")

# The texts the module writes word for word (src/boundary/fixed_texts.hpp).
REPORT_HEADING = "kiv: internal fault"
HINT = "set KIV_BACKTRACE=1 to add a backtrace to each report"
RESUME_BANNER = "--- kiv: a native fault came back through Python code and resumes here ---"
STACK_TRACE_LINE = "Python stack trace below:"
ABORT_LINE = "kiv: a fault escaped the call guard; aborting the process"
PANIC = "uncaught panic at ffi boundary"
FOREIGN = "a C++ exception other than an internal fault reached the boundary"

# The fault exception's class, and the messages of the faults it carries.
FAULT_CLASS = "kiv.NativeFault"
API_FAILED = "Python API call failed"
APPEND_FAILED = "could not append __name__ to __all__"
NAME_NOT_UTF8 = "PyModule_GetName expected to return utf8, got invalid bytes"
TYPE_MISSING = "Exception type missing"
VALUE_MISSING = "Exception value missing"
CLASS_FAILED = "Failed to initialize new exception type."
FORMAT_FAILED = "a formatting trait implementation returned an error"
KEYWORD_STR_FAILED = FORMAT_FAILED + ": str() of a keyword name raised"
ARGUMENT_STR_FAILED = FORMAT_FAILED + ": str() of the TypeError raised while converting an argument"
RESUMED = "Unwrapped panic from Python code"
# The interpreter's SystemError for a failure that set no exception.
FALLBACK = "attempted to fetch exception but none was set"
# The ImportError of every initialisation after the first in a process.
ONCE = "kiv modules may only be initialized once per interpreter process"
# The OverflowError for an int past the word on a 32-bit machine.
OUT_OF_RANGE = "out of range integral type conversion attempted"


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
