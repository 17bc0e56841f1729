"""Fault containment as Python code sees it: the fault exception class, the
faults Python code can cause, a fault that comes back through Python code,
and the reports on standard error.

Two faults are reachable from Python: str() of an argument's TypeError
raising while the module words its own message, and str() of an unmatched
keyword name raising. Scenarios that read standard error, or that depend on
what the process has done before, run in a fresh interpreter.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import textwrap

import pytest

import harness
from helpers import (
    FAULT_CLASS,
    FORMAT_FAILED,
    HINT,
    RESUME_BANNER,
    RESUMED,
    STACK_TRACE_LINE,
    Index,
    Unprintable,
    outcome_of,
    raising,
)


class NotAStr:
    def __str__(self):
        return 5  # str() raises TypeError: __str__ returned non-string


@pytest.fixture(scope="module")
def fault_class(betti_numbers):
    _, error = outcome_of(lambda: betti_numbers(1, 2, **{Unprintable("c"): 3}))
    assert error is not None
    return type(error)


# --- the class --------------------------------------------------------------------


def test_fault_class_identity(fault_class):
    assert f"{fault_class.__module__}.{fault_class.__qualname__}" == FAULT_CLASS
    assert fault_class.__name__ == "NativeFault"
    assert fault_class.__bases__ == (BaseException,)
    assert not issubclass(fault_class, Exception)


def test_fault_class_doc(fault_class):
    doc = " ".join(fault_class.__doc__.split())
    assert "native code" in doc
    assert "BaseException" in doc and "SystemExit" in doc
    assert "exit" in doc.replace("SystemExit", "")


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda f: f(Index(raising(TypeError(Unprintable("m")))), 1), id="index-a"),
        pytest.param(lambda f: f(1, Index(raising(TypeError(NotAStr())))), id="index-b"),
        pytest.param(lambda f: f(b=Index(raising(TypeError(Unprintable("m")))), a=1), id="kw"),
        pytest.param(lambda f: f(1, 2, **{Unprintable("c"): 3}), id="name"),
        pytest.param(lambda f: f(**{Unprintable("z"): 3, "a": 1}), id="name-first"),
    ],
)
def test_python_reachable_faults(betti_numbers, fault_class, call):
    _, error = outcome_of(lambda: call(betti_numbers))
    # The same class every time, and an instance shaped like any exception.
    assert type(error) is fault_class
    assert str(error).startswith(FORMAT_FAILED)
    assert error.args == (str(error),)
    assert error.__cause__ is None and error.__context__ is None


def test_type_error_subclass_with_unprintable_text_passes_through(betti_numbers):
    # Only an exact TypeError is reworded, so this one's str() is never asked.
    class Sub(TypeError):
        pass

    raised = Sub(Unprintable("m"))
    _, error = outcome_of(lambda: betti_numbers(Index(raising(raised)), 1))
    assert error is raised


@pytest.mark.parametrize(
    "args, keywords, message",
    [
        # A matching name binds by its characters; str() is not asked.
        ((1,), {Unprintable("b"): 2}, None),
        # Positional excess is found before any keyword is looked at.
        ((1, 2, 3), {Unprintable("c"): 3}, "takes 2 positional arguments but 3 were given"),
        # So is a name given twice, when it comes before the unmatched one.
        ((1,), {Unprintable("a"): 2, Unprintable("c"): 3}, "got multiple values for argument 'a'"),
    ],
)
def test_unprintable_names_that_are_not_faults(betti_numbers, args, keywords, message):
    result, error = outcome_of(lambda: betti_numbers(*args, **keywords))
    if message is None:
        assert (result, error) == ("3", None)
    else:
        assert type(error) is TypeError
        assert str(error) == f"betti_numbers() {message}"


def test_second_argument_is_not_converted_after_a_fault(betti_numbers, fault_class):
    log = []
    a = Index(raising(TypeError(Unprintable("m"))), log, "a")
    b = Index(lambda: 1, log, "b")
    _, error = outcome_of(lambda: betti_numbers(a, b))
    assert type(error) is fault_class
    assert log == ["a"]


def test_except_exception_does_not_catch_a_fault(betti_numbers, fault_class):
    caught_by = None
    try:
        try:
            betti_numbers(1, 2, **{Unprintable("c"): 3})
        except Exception:  # noqa: BLE001 - what is being tested
            caught_by = Exception
    except BaseException as e:  # noqa: BLE001
        caught_by = type(e)
    assert caught_by is fault_class


# --- a fault that comes back through Python code --------------------------------


def reraise_caught(f, caught, cls):
    return f(Index(raising(caught)), 1)


def raise_class(f, caught, cls):
    return f(Index(raising(cls)), 1)


def raise_new_instance(f, caught, cls):
    return f(1, Index(raising(cls("made by Python code"))))


def nested_fault(f, caught, cls):
    # The inner call faults; its exception leaves __index__ unhandled.
    return f(Index(lambda: f(1, 2, **{Unprintable("c"): 3})), 1)


def from_keyword_name(f, caught, cls):
    class Reraising(str):
        def __str__(self):
            raise caught

    return f(1, 2, **{Reraising("c"): 3})


def from_error_text(f, caught, cls):
    class Reraising:
        def __str__(self):
            raise caught

    return f(Index(raising(TypeError(Reraising()))), 1)


@pytest.mark.parametrize(
    "scenario",
    [
        reraise_caught,
        raise_class,
        raise_new_instance,
        nested_fault,
        from_keyword_name,
        from_error_text,
    ],
)
def test_fault_from_python_code_resumes(betti_numbers, fault_class, scenario):
    _, caught = outcome_of(lambda: betti_numbers(1, 2, **{Unprintable("c"): 3}))
    _, error = outcome_of(lambda: scenario(betti_numbers, caught, fault_class))
    assert type(error) is fault_class
    assert error is not caught
    assert error.args == (RESUMED,)


class _Foreign(BaseException):
    pass


_Foreign.__name__ = _Foreign.__qualname__ = "NativeFault"
_Foreign.__module__ = "kiv"


def _foreign_classes():
    classes = [pytest.param(_Foreign, id="python-class")]
    try:
        import ctypes
    except ImportError:
        return classes
    if not hasattr(ctypes, "pythonapi"):
        return classes
    new_exception = ctypes.pythonapi.PyErr_NewExceptionWithDoc
    new_exception.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.py_object, ctypes.c_void_p)
    new_exception.restype = ctypes.py_object
    made = new_exception(b"kiv.NativeFault", b"another module's class", BaseException, None)
    return classes + [pytest.param(made, id="made-by-the-c-api")]


@pytest.mark.parametrize("foreign", _foreign_classes())
def test_same_named_class_of_another_module_passes_through(betti_numbers, fault_class, foreign):
    assert foreign is not fault_class
    raised = foreign("not the module's fault")
    _, error = outcome_of(lambda: betti_numbers(Index(raising(raised)), 1))
    assert error is raised


def test_subclass_of_the_fault_class_passes_through(betti_numbers, fault_class):
    raised = type("Derived", (fault_class,), {})("derived")
    _, error = outcome_of(lambda: betti_numbers(Index(raising(raised)), 1))
    assert error is raised


# --- in a fresh interpreter: standard error ---------------------------------------

# Prints one JSON line with what each action raised, so that standard error
# holds only what the module and the interpreter wrote.
CHILD = """
import json, sys, threading
import kiv
from helpers import Index, Unprintable, caught, summary
f = kiv.submodule.betti_numbers

def unprintable_type_error():
    raise TypeError(Unprintable("m"))

def keyword_fault():
    return f(1, 2, **{Unprintable("c"): 3})

def conversion_fault():
    return f(Index(unprintable_type_error), 1)
"""


def run_child(run_python, code: str, env=None):
    proc = run_python(CHILD + textwrap.dedent(code), env=env)
    return harness.last_json(proc), proc.stderr


def test_each_fault_is_reported_once_with_one_hint(run_python):
    shown, stderr = run_child(
        run_python,
        """
        first = caught(keyword_fault)
        second = caught(conversion_fault)
        print(json.dumps([summary(first), summary(second)]))
        """,
    )
    reports = harness.fault_reports(stderr)
    assert [r.message for r in reports] == [s["message"] for s in shown]
    assert [s["type"] for s in shown] == [FAULT_CLASS] * 2
    assert [r.fields.get("hint") for r in reports] == [HINT, None]
    assert stderr.count(HINT) == 1
    assert all(r.backtrace is None for r in reports)
    for report in reports:
        assert report.fields["thread"] == "(unnamed)"
        # A source file of the project, named relative to its source folder, at the
        # line that raises the fault.
        path, _, line = report.fields["at"].rpartition(":")
        assert not path.startswith("/") and path.split("/")[0] in ("boundary", "homology")
        source = (harness.REPO_ROOT / "src" / path).read_text().splitlines()
        assert "fault(" in source[int(line) - 1]


@pytest.mark.parametrize(
    "value, backtrace",
    [("1", True), ("yes", True), ("0", False), ("", False)],
)
def test_backtrace_variable(run_python, value, backtrace):
    _, stderr = run_child(
        run_python,
        """
        caught(keyword_fault)
        caught(conversion_fault)
        print("{}")
        """,
        env={"KIV_BACKTRACE": value},
    )
    reports = harness.fault_reports(stderr)
    assert len(reports) == 2
    if backtrace:
        assert all(r.backtrace for r in reports), stderr
        assert HINT not in stderr
    else:
        assert all(r.backtrace is None for r in reports), stderr
        assert stderr.count(HINT) == 1


def fault_backtrace(run_python) -> tuple[list[str], str]:
    """The backtrace of one fault's report, and the whole standard error."""
    _, stderr = run_child(
        run_python,
        """
        caught(keyword_fault)
        print("{}")
        """,
        env={"KIV_BACKTRACE": "1"},
    )
    (report,) = harness.fault_reports(stderr)
    return report.backtrace or [], stderr


def test_backtrace_frames_name_the_module(run_python, module_path):
    """The fault's own frames name the module's file, as glibc's backtrace
    does and, on other C libraries, the frames read from the unwinder."""
    frames, stderr = fault_backtrace(run_python)
    assert frames, stderr
    assert any(os.path.basename(module_path) + "(" in frame for frame in frames), stderr


# "object(symbol+0xoffset) [0xaddress]": the space not on every C library,
# the parentheses empty or left out by some for an address with no symbol in a
# program that is not position-independent, and the object left out when none
# is found.
FRAME = re.compile(
    r"^\s*(?P<object>[^(\[]*?)"
    r"(?:\((?P<symbol>[^()+]*)(?:\+0x(?P<offset>[0-9a-f]+))?\))?\s*\[0x"
)


def symbol_sizes(path: str) -> dict[str, int]:
    """The size of each function that `path` exports, as the dynamic linker
    sees it (a backtrace names only those)."""
    output = subprocess.run(
        [harness.binutil("nm"), "-D", "-S", "--defined-only", path],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    # Each line: address, size, type, name; a symbol without a size has none.
    fields = (line.split() for line in output.splitlines())
    return {f[3].split("@")[0]: int(f[1], 16) for f in fields if len(f) == 4}


def is_interpreter_file(path: str) -> bool:
    """Whether `path` holds the interpreter's own functions: its program, or
    the shared library that a build with one keeps them in."""
    name = os.path.basename(path)
    return path == os.path.realpath(sys.executable) or name.startswith(("libpython", "libpypy"))


def test_backtrace_walks_on_into_the_interpreter(run_python, module_path):
    """The walk goes on through the module's frames into the interpreter's
    that called it, and a frame that names a function gives the offset into
    that function, as the object's exported symbols bound it."""
    backtrace, stderr = fault_backtrace(run_python)
    frames = [FRAME.match(frame) for frame in backtrace]
    assert len(frames) > 1 and all(frames), stderr
    module = os.path.realpath(module_path)
    owners = [os.path.realpath(f["object"]) if f["object"] else "" for f in frames]
    ours = [i for i, owner in enumerate(owners) if owner == module]
    theirs = [i for i, owner in enumerate(owners) if is_interpreter_file(owner)]
    assert ours and theirs and ours[0] < theirs[-1], stderr
    named = [(owner, f["symbol"], int(f["offset"], 16)) for owner, f in zip(owners, frames)
             if f["symbol"] and f["offset"] and (owner == module or is_interpreter_file(owner))]
    # CPython exports its API, so some of its frames have names; PyPy's do not.
    assert named or sys.implementation.name != "cpython", stderr
    sizes = {owner: symbol_sizes(owner) for owner, _, _ in named}
    for owner, symbol, offset in named:
        assert offset < sizes[owner][symbol], (owner, symbol, offset, stderr)


@pytest.mark.parametrize(
    "variable, backtraces, hints",
    [
        # The hint belongs to the first report of the process, and only when
        # that report has no backtrace.
        ((None, None, None), [False, False, False], [HINT, None, None]),
        (("1", None, None), [True, False, False], [None, None, None]),
        ((None, "1", None), [False, True, False], [HINT, None, None]),
    ],
    ids=["off-off-off", "on-off-off", "off-on-off"],
)
def test_hint_only_on_the_first_report(run_python, variable, backtraces, hints):
    _, stderr = run_child(
        run_python,
        f"""
        import os
        for value in {list(variable)!r}:
            if value is None:
                os.environ.pop("KIV_BACKTRACE", None)
            else:
                os.environ["KIV_BACKTRACE"] = value
            caught(keyword_fault)
        print("{{}}")
        """,
    )
    reports = harness.fault_reports(stderr)
    assert [r.backtrace is not None for r in reports] == backtraces, stderr
    assert [r.fields.get("hint") for r in reports] == hints, stderr
    assert stderr.count(HINT) == hints.count(HINT)


def test_thread_of_python_is_shown_unnamed(run_python):
    shown, stderr = run_child(
        run_python,
        """
        box = []
        worker = threading.Thread(target=lambda: box.append(caught(keyword_fault)),
                                  name="worker")
        worker.start()
        worker.join()
        print(json.dumps(summary(box[0])))
        """,
    )
    assert shown["type"] == FAULT_CLASS
    (report,) = harness.fault_reports(stderr)
    assert report.fields["thread"] == "(unnamed)"


def test_resumed_fault_prints_banner_and_python_traceback(run_python):
    shown, stderr = run_child(
        run_python,
        """
        first = caught(keyword_fault)

        def give_back():
            raise first

        again = caught(lambda: f(Index(give_back), 1))
        print(json.dumps(summary(again)))
        """,
    )
    assert shown == {"type": FAULT_CLASS, "message": RESUMED}
    # Reported when it happened, not again when it resumes.
    (report,) = harness.fault_reports(stderr)
    lines = stderr.splitlines()
    banner = lines.index(RESUME_BANNER)
    assert banner > report.first_line
    assert lines[banner + 1] == STACK_TRACE_LINE
    traceback = lines[banner + 2 :]
    assert traceback[0] == "Traceback (most recent call last):"
    assert any(line.endswith("in give_back") for line in traceback)
    assert traceback[-1] == f"{FAULT_CLASS}: {report.message}"


def test_foreign_fault_class_prints_nothing(run_python):
    shown, stderr = run_child(
        run_python,
        """
        Foreign = type("NativeFault", (BaseException,), {"__module__": "kiv"})
        raised = Foreign("x")

        def throw():
            raise raised

        error = caught(lambda: f(Index(throw), 1))
        print(json.dumps({"same": error is raised, **summary(error)}))
        """,
    )
    assert shown == {"same": True, "type": FAULT_CLASS, "message": "x"}
    assert stderr == ""


@pytest.mark.parametrize(
    "value, expected",
    [
        # Before 3.12 the host keeps a bare str value as it was raised; later
        # versions make an instance of it at once.
        ("bare text", "bare text" if sys.version_info < (3, 12) else RESUMED),
        ("lone \udcff", RESUMED),
    ],
    ids=["text", "lone-surrogate"],
)
def test_fault_raised_with_a_bare_str(run_python, value, expected):
    pytest.importorskip("ctypes")
    shown, stderr = run_child(
        run_python,
        f"""
        import ctypes
        set_object = ctypes.pythonapi.PyErr_SetObject
        set_object.argtypes = (ctypes.py_object, ctypes.py_object)
        set_object.restype = None
        cls = type(caught(keyword_fault))

        def raise_bare():
            set_object(cls, {value!r})

        print(json.dumps(summary(caught(lambda: f(Index(raise_bare), 1)))))
        """,
    )
    assert shown == {"type": FAULT_CLASS, "message": expected}
    assert RESUME_BANNER in stderr


def test_fault_class_is_no_module_attribute(run_python, module_path):
    shown, _ = run_child(
        run_python,
        f"""
        from helpers import load
        homology = load("homology", {module_path!r})
        cls = type(caught(keyword_fault))
        same = type(caught(lambda: homology.betti_numbers(1, 2, **{{Unprintable("c"): 3}})))
        holders = [name for name, m in [("kiv", kiv), ("kiv.homology", kiv.submodule),
                                        ("homology", homology)]
                   if any(v is cls for v in vars(m).values()) or hasattr(m, "NativeFault")]
        print(json.dumps({{"same": same is cls, "holders": holders}}))
        """,
    )
    assert shown == {"same": True, "holders": []}
