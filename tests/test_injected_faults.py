"""Faults that only a failing host can cause, shown with the injection build.

Each case runs in a fresh interpreter that loads the injection build (path in
KIV_INJECT_MODULE) and makes chosen host calls fail: with an exception set
("raise"), without one ("silent"), or in a way of their own (a module name
that is not UTF-8, a normalisation that loses the type or the value). A call
is chosen by its number among the calls of that function; for a case that
fails a call made by betti_numbers, that number counts from the first call
after the import, which a counting run of the import alone gives.
"""

from __future__ import annotations

import dataclasses
import functools
import os
import shutil
import signal
import subprocess
import sys

import pytest

import harness
import helpers
from helpers import (
    ABORT_LINE,
    API_FAILED,
    APPEND_FAILED,
    CLASS_FAILED,
    FALLBACK,
    FAULT_CLASS,
    FOREIGN,
    FORMAT_FAILED,
    HINT,
    KEYWORD_STR_FAILED,
    NAME_NOT_UTF8,
    ONCE,
    OUT_OF_RANGE,
    PANIC,
    REPORT_HEADING,
    TYPE_MISSING,
    VALUE_MISSING,
    WORD_BITS,
)


@pytest.fixture(scope="module")
def inject_module() -> str:
    return harness.inject_module()


# --- scenarios -----------------------------------------------------------------

# What the child does before the action: nothing (the action imports), or
# import kiv and keep betti_numbers as `f`.
IMPORTED = "f = load().submodule.betti_numbers\n"

# A keyword name whose str() raises, and an argument whose __index__ raises.
UNPRINTABLE = """
def raise_type_error():
    raise TypeError("an instance, which the module words through str()")
"""

IMPORT_KIV = ("", "load")
IMPORT_HOMOLOGY = ("", "lambda: load('homology')")


def call(expression: str) -> tuple[str, str]:
    return (IMPORTED + UNPRINTABLE, f"lambda: {expression}")


UNMATCHED_UNPRINTABLE_KEYWORD = call("f(1, 2, **{Unprintable('c'): 3})")


@functools.lru_cache(maxsize=None)
def _setup_counts(module: str, setup: str) -> dict[str, int]:
    if not setup:
        return {}
    run = harness.run_injected(module, setup)
    assert run.returncode == 0, run.stderr
    return {name: c.calls for name, c in run.counts.items()}


@dataclasses.dataclass(frozen=True)
class Failure:
    """Fail the `nth` call of `function` made by the action ("*": every call)."""

    function: str
    nth: int | str
    mode: str

    def absolute(self, before: dict[str, int]) -> int | str:
        if self.nth == "*":
            return "*"
        return before.get(self.function, 0) + int(self.nth)

    def injected_message(self, before: dict[str, int]) -> str:
        return harness.injected_message(self.function, self.absolute(before))


# Printed after the outcome: which sys.last_* attributes printing an error left.
LAST_STATE = """
print("last:", [n for n in ("last_type", "last_value", "last_traceback", "last_exc")
                if hasattr(sys, n)])
"""


def run_case(module: str, scenario: tuple[str, str], failures: list[Failure], env=None):
    setup, action = scenario
    before = _setup_counts(module, setup)
    rules = ",".join(f"{f.function}:{f.absolute(before)}:{f.mode}" for f in failures)
    run = harness.run_injected(module, f"{setup}show({action})\n{LAST_STATE}", rules, env=env)
    return run, before


def last_state(run) -> list[str]:
    """The sys.last_* attributes set in the child when it ended."""
    (line,) = [line for line in run.stdout.splitlines() if line.startswith("last:")]
    return eval(line[len("last:"):])  # noqa: S307 - a list literal printed by the child


def assert_injected(run, failures: list[Failure]):
    # Guards every case against a rule that never fired.
    for failure in failures:
        if run.counts:
            assert run.counts[failure.function].injected >= 1, (failure, run.counts)
        else:
            assert any(name == failure.function and mode for name, _, mode in run.log), failure


# --- rows 1 to 5: internal faults -----------------------------------------------

# Rows whose message carries the host's pending error instead of printing it.
# (Row 5, the fault class's creation, is asked for only while a fault is
# converted, so it ends the process: see the abort path below.)
FOLDED = (APPEND_FAILED,)


def fault_site(name: str, scenario, function: str, mode: str, message: str):
    """A row of the table below: the first call of `function` fails in `mode`."""
    return pytest.param(scenario, Failure(function, 1, mode), message, id=name)


FAULT_SITES = [
    fault_site("str-of-a-one-digit-result", call("f(2, 3)"), "PyUnicode_FromOrdinal", "raise",
               API_FAILED),
    fault_site("str-of-the-result", call("f(20, 30)"), "PyUnicode_New", "raise", API_FAILED),
    fault_site("str-of-an-error-message", call("f(1, 2, 3)"), "PyUnicode_FromStringAndSize",
               "raise", API_FAILED),
    fault_site("str-at-import", IMPORT_KIV, "PyUnicode_FromStringAndSize", "silent", API_FAILED),
    fault_site("empty-list", IMPORT_KIV, "PyList_New", "raise", API_FAILED),
    fault_site("encoded-bytes-of-a-lone-surrogate", call("f(**{'\\udcff': 1})"),
               "PyUnicode_AsEncodedString", "raise", API_FAILED),
    fault_site("append-kiv", IMPORT_KIV, "PyList_Append", "raise", APPEND_FAILED),
    fault_site("append-homology", IMPORT_HOMOLOGY, "PyList_Append", "silent", APPEND_FAILED),
    fault_site("append-error-without-text", IMPORT_KIV, "PyList_Append", "no-text",
               APPEND_FAILED),
    fault_site("name-kiv", IMPORT_KIV, "PyModule_GetName", "bad-utf8", NAME_NOT_UTF8),
    fault_site("name-homology", IMPORT_HOMOLOGY, "PyModule_GetName", "bad-utf8", NAME_NOT_UTF8),
    fault_site("no-type-at-import", IMPORT_KIV, "PyErr_NormalizeException", "no-type",
               TYPE_MISSING),
    fault_site("no-value-at-import", IMPORT_KIV, "PyErr_NormalizeException", "no-value",
               VALUE_MISSING),
    fault_site("no-value-in-a-call", call("f(Index(raise_type_error), 1)"),
               "PyErr_NormalizeException", "no-value", VALUE_MISSING),
    # str() of an error's exception, or of an unmatched keyword name,
    # failing in the host rather than in Python code.
    fault_site("str-of-error", call("f(Index(raise_type_error), 1)"), "PyObject_Str", "raise",
               FORMAT_FAILED),
    fault_site("str-of-keyword", call("f(1, 2, c=3)"), "PyObject_Str", "silent", FORMAT_FAILED),
]


@pytest.mark.parametrize("scenario, failure, message", FAULT_SITES)
def test_host_failure_is_an_internal_fault(inject_module, scenario, failure, message):
    run, before = run_case(inject_module, scenario, [failure])
    assert run.returncode == 0, run.stderr
    assert_injected(run, [failure])
    outcome = run.outcome
    # An import that faults fails with the fault class itself, not ImportError.
    assert outcome["raised"] == FAULT_CLASS, (outcome, run.stderr)
    assert outcome["bases"] == ["builtins.BaseException", "builtins.object"]
    assert outcome["message"].startswith(message)
    assert outcome["args"] == [outcome["message"]]

    reports = run.reports
    assert [r.message for r in reports] == [outcome["message"]], run.stderr
    assert reports[0].fields["thread"] == "(unnamed)"
    assert reports[0].fields["hint"] == HINT

    injected = failure.injected_message(before)
    if message in FOLDED:
        # The host's pending error ends the message and is printed nowhere else.
        pending = {
            "raise": f"MemoryError: {injected}",
            "no-text": "MemoryError",
            "silent": f"SystemError: {FALLBACK}",
        }[failure.mode]
        assert outcome["message"] == f"{message}: {pending}"
        assert run.stderr.count(pending) == 1 and "Traceback" not in run.stderr, run.stderr
        assert last_state(run) == []
    elif failure.mode == "raise" and message == API_FAILED:
        # The host's pending error is printed before the fault is reported,
        # by sys.excepthook, which PyErr_Print also leaves in sys.last_*.
        printed = harness.line_index(run.stderr, f"MemoryError: {injected}")
        assert 0 <= printed < reports[0].first_line, run.stderr
        assert {"last_type", "last_value", "last_traceback"} <= set(last_state(run))
    else:
        assert injected not in run.stderr
        assert last_state(run) == []


# --- the module name's UTF-8 check ------------------------------------------------

# Module names as bytes, each refused by the check: overlong forms (C0 and C1
# leads, E0 then 80 to 9F, F0 then 80 to 8F), encoded surrogates, sequences cut
# short (at the end and before ASCII), stray continuation bytes, F5 to FF, and
# a lead of F4 past U+10FFFF.
NOT_UTF8 = [
    "c080", "c1bf", "e08080", "e09fbf", "f0808080", "f08fbfbf",
    "eda080", "edbfbf", "edb080",
    "c3", "e282", "f09f98", "c341", "e28241", "f09f9841",
    "80", "bf", "6180",
    "f5808080", "f8", "fc", "fe", "ff",
    "f4908080",
]
# Every boundary of every length, each accepted as the characters it spells.
UTF8 = [
    "01", "7f", "c280", "dfbf", "e0a080", "ed9fbf", "ee8080", "efbfbf",
    "f0908080", "f48fbfbf", "6b6976c3a9f09f9880",
]

NAMED_CALL = "show(lambda: (lambda f: [f.__module__, f(2, 3)])(load().submodule.betti_numbers))\n"


@pytest.mark.parametrize("hex_name", NOT_UTF8 + UTF8)
def test_module_name_bytes_are_checked_as_utf8(inject_module, hex_name):
    # The function is made with the module's name: valid bytes become that
    # name, the rest the fault of the check.
    run = harness.run_injected(
        inject_module, NAMED_CALL, "PyModule_GetName:1:name", env={"KIV_INJECT_NAME": hex_name}
    )
    assert run.returncode == 0, run.stderr
    if hex_name in UTF8:
        assert run.outcome == {"returned": [bytes.fromhex(hex_name).decode(), "5"]}, run.stderr
        assert REPORT_HEADING not in run.stderr
    else:
        assert run.outcome["raised"] == FAULT_CLASS, run.stderr
        assert run.outcome["message"].startswith(NAME_NOT_UTF8)
        assert [r.message for r in run.reports] == [run.outcome["message"]]


def test_a_view_that_ends_inside_a_sequence_is_refused(tmp_path):
    # The module checks NUL-terminated names, whose end no continuation byte
    # follows; built on its own, the check is shown views whose bytes go on,
    # so that one which reads past its view's end accepts a cut sequence.
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler to build the UTF-8 check on its own")
    driver = tmp_path / "utf8_views"
    src = harness.REPO_ROOT / "src"
    # The compiler is a tool here: under a preloaded sanitizer runtime (the
    # memory check) it would report leaks of its own.
    compiler_env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run(
        [compiler, "-std=c++20", "-O1", f"-I{src}", "-o", str(driver),
         str(harness.TESTS_DIR / "native" / "utf8_views.cpp"), str(src / "boundary" / "utf8.cpp")],
        check=True, env=compiler_env,
    )
    cases = [(text, cut) for text in UTF8 + NOT_UTF8 for cut in range(len(text) // 2 + 1)]
    expected = []
    for text, cut in cases:
        try:
            bytes.fromhex(text)[:cut].decode()
            expected.append("1")
        except UnicodeDecodeError:
            expected.append("0")
    given = "".join(f"{text} {cut}\n" for text, cut in cases)
    run = subprocess.run([str(driver)], input=given, capture_output=True, text=True, check=True)
    assert run.stdout.split() == expected
    assert "0" in expected and "1" in expected


# --- failures that are the host's error, not a fault ------------------------------

PASSED_ON_SITES = [
    pytest.param(IMPORT_KIV, "PyModule_Create2", 1, id="create-kiv"),
    pytest.param(IMPORT_HOMOLOGY, "PyModule_Create2", 1, id="create-homology"),
    pytest.param(IMPORT_KIV, "PyModule_New", 1, id="submodule"),
    pytest.param(IMPORT_KIV, "PyModule_GetName", 1, id="module-name"),
    pytest.param(IMPORT_KIV, "PyCMethod_New", 1, id="function-object"),
    pytest.param(IMPORT_KIV, "PyObject_GetAttr", 1, id="getattr-1"),
    # Lookups of __all__ recover only from AttributeError.
    pytest.param(IMPORT_KIV, "PyObject_GetAttr", 2, id="getattr-2"),
    pytest.param(IMPORT_KIV, "PyObject_GetAttr", 3, id="getattr-3"),
    pytest.param(IMPORT_KIV, "PyObject_SetAttr", 1, id="setattr-1"),
    pytest.param(IMPORT_KIV, "PyObject_SetAttr", 2, id="setattr-2"),
    pytest.param(IMPORT_KIV, "PyUnicode_AsUTF8AndSize", 1, id="function-name-utf8"),
    pytest.param(IMPORT_KIV, "PyImport_Import", 1, id="import-sys"),
    pytest.param(IMPORT_KIV, "PyObject_SetItem", 1, id="sys-modules"),
    pytest.param(call("f(True, 1)"), "PyNumber_Index", 1, id="index-a"),
    pytest.param(call("f(1, True)"), "PyNumber_Index", 1, id="index-b"),
]


@pytest.mark.parametrize("scenario, function, nth", PASSED_ON_SITES)
@pytest.mark.parametrize("mode", ["raise", "silent"])
def test_host_error_reaches_the_caller(inject_module, scenario, function, nth, mode):
    failure = Failure(function, nth, mode)
    run, before = run_case(inject_module, scenario, [failure])
    assert run.returncode == 0, run.stderr
    assert_injected(run, [failure])
    if mode == "raise":
        # The interpreter's own exception, unchanged.
        expected = {"raised": "builtins.MemoryError", "message": failure.injected_message(before)}
    else:
        expected = {"raised": "builtins.SystemError", "message": FALLBACK}
    outcome = run.outcome
    assert {k: outcome.get(k) for k in expected} == expected, run.stderr
    assert REPORT_HEADING not in run.stderr


@pytest.mark.parametrize(
    "scenario, failure, expected",
    [
        # All ones with an error set is the error; without one it is a value.
        pytest.param(
            call("f(True, 1)"),
            Failure("PyLong_AsUnsignedLongLong", 1, "raise"),
            {"raised": "builtins.MemoryError"},
            id="unsigned-all-ones-with-error",
        ),
        pytest.param(
            call("f(True, 1)"),
            Failure("PyLong_AsUnsignedLongLong", 1, "silent"),
            {"returned": "0"}
            if WORD_BITS == 64
            else {
                "raised": "builtins.OverflowError",
                "message": OUT_OF_RANGE,
            },
            id="unsigned-all-ones-as-value",
        ),
    ],
)
def test_all_ones_is_an_error_only_with_one_set(inject_module, scenario, failure, expected):
    run, before = run_case(inject_module, scenario, [failure])
    assert run.returncode == 0, run.stderr
    assert_injected(run, [failure])
    if expected.get("raised") == "builtins.MemoryError":
        expected = {**expected, "message": failure.injected_message(before)}
    outcome = run.outcome
    assert {k: outcome.get(k) for k in expected} == expected, run.stderr
    assert REPORT_HEADING not in run.stderr


ONCE_ERROR = f"ImportError: {ONCE}"

RETRIED_IMPORT = """
def attempt(name):
    try:
        load(name)
    except BaseException as e:
        return type(e).__name__ + ": " + str(e)
    return "imported"
"""


@pytest.mark.parametrize("name", ["kiv", "homology"])
@pytest.mark.parametrize(
    "failure, first, second",
    [
        # The once-per-process flag is set only after the module was created.
        (Failure("PyModule_Create2", 1, "raise"), "MemoryError: kiv-inject", "imported"),
        (Failure("PyModule_GetName", 1, "silent"), f"SystemError: {FALLBACK}", ONCE_ERROR),
        (Failure("PyModule_GetName", 1, "bad-utf8"), f"NativeFault: {NAME_NOT_UTF8}", ONCE_ERROR),
    ],
    ids=["create", "initialiser-error", "initialiser-fault"],
)
def test_import_retried_after_a_failure(inject_module, name, failure, first, second):
    scenario = (RETRIED_IMPORT, f"lambda: [attempt({name!r}), attempt({name!r})]")
    run, _ = run_case(inject_module, scenario, [failure])
    assert run.returncode == 0, run.stderr
    attempts = run.outcome["returned"]
    assert attempts[0].startswith(first)
    assert attempts[1] == second


# --- writing the reports -------------------------------------------------------

# Two faults (the first report with the hint) and a resumed one (its banner).
REPORTED = IMPORTED + UNPRINTABLE + """
from helpers import Hostile, throw
first = None
for call in (lambda: f(1, **{Unprintable("zz"): 2}),
             lambda: f(Index(lambda: throw(TypeError(Hostile()))), 2),
             lambda: f(Index(lambda: throw(first)), 0)):
    try:
        call()
    except BaseException as e:
        first = first or e
"""

# Every other write interrupted by a signal before it writes anything; every
# other one, and every retry, takes half of what it is given.
INTERRUPTED = ",".join(f"write:{n}:eintr" for n in range(1, 2000, 2))


@pytest.mark.parametrize(
    "rules", [INTERRUPTED + ",write:*:short", "write:*:short", INTERRUPTED], ids=["both", "short", "eintr"]
)
def test_reports_are_written_whole(inject_module, rules):
    plain = harness.run_injected(inject_module, REPORTED)
    cut = harness.run_injected(inject_module, REPORTED, rules)
    assert plain.returncode == cut.returncode == 0, cut.stderr
    assert len(plain.reports) == 2 and helpers.RESUME_BANNER in plain.stderr, plain.stderr
    assert cut.stderr == plain.stderr
    writes = cut.counts["write"]
    assert writes.injected > 0 and writes.calls > plain.counts["write"].calls


# --- the fault class -----------------------------------------------------------

# Every error but a fault, composed by the module or captured from the host.
NO_FAULT = RETRIED_IMPORT + IMPORTED + UNPRINTABLE + """
def outcomes():
    results = [attempt("homology")]
    for call in (lambda: f(1, 2, 3), lambda: f(Index(raise_type_error), 1),
                 lambda: f(**{"\\udcff": 1}), lambda: f(1, 2, c=3)):
        try:
            results.append(call())
        except BaseException as e:
            results.append(type(e).__name__ + ": " + str(e))
    return results
"""


def test_only_a_fault_makes_the_fault_class(inject_module):
    # With the class never to be had, imports and every other error work as
    # ever: no identity check asks for it.
    always = [Failure("PyErr_NewExceptionWithDoc", "*", "raise")]
    failing, _ = run_case(inject_module, (NO_FAULT, "outcomes"), always)
    plain, _ = run_case(inject_module, (NO_FAULT, "outcomes"), [])
    assert failing.returncode == 0, failing.stderr
    assert failing.outcome == plain.outcome
    assert failing.outcome["returned"][0] == "imported"
    assert failing.counts["PyErr_NewExceptionWithDoc"].calls == 0
    assert REPORT_HEADING not in failing.stderr


REFUSED_THEN_MADE = IMPORTED + """
def twice():
    results = []
    for _ in range(2):
        try:
            f(1, 2, **{Unprintable("c"): 3})
        except BaseException as e:
            results.append([type(e).__name__, str(e)])
    return results
"""


def test_class_refused_at_the_recursion_limit_raises_recursion_error(inject_module):
    # The interpreter refuses the class for the depth of the stack: that
    # fault's call raises the RecursionError, the process goes on, and the
    # next fault makes the class.
    failure = Failure("PyErr_NewExceptionWithDoc", 1, "recursion")
    run, before = run_case(inject_module, (REFUSED_THEN_MADE, "twice"), [failure])
    assert run.returncode == 0, run.stderr
    assert_injected(run, [failure])
    assert run.outcome["returned"] == [
        ["RecursionError", failure.injected_message(before)],
        ["NativeFault", KEYWORD_STR_FAILED],
    ]
    assert run.counts["PyErr_NewExceptionWithDoc"].calls == 2
    # Each fault reported once, when it happened; the refusal is no fault.
    reports = run.reports
    assert [r.message for r in reports] == [run.outcome["returned"][1][1]] * 2, run.stderr
    assert [r.fields.get("hint") for r in reports] == [HINT, None]
    assert PANIC not in run.stderr


# --- the abort path ----------------------------------------------------------------


@pytest.mark.parametrize(
    "scenario, failures, messages",
    [
        pytest.param(
            UNMATCHED_UNPRINTABLE_KEYWORD,
            [Failure("PyErr_NewExceptionWithDoc", "*", "raise")],
            [FORMAT_FAILED, CLASS_FAILED],
            id="class-never-created",
        ),
        pytest.param(
            IMPORT_KIV,
            [
                Failure("PyModule_GetName", 1, "bad-utf8"),
                Failure("PyErr_NewExceptionWithDoc", "*", "silent"),
            ],
            [NAME_NOT_UTF8, CLASS_FAILED],
            id="class-fails-in-conversion",
        ),
        pytest.param(
            IMPORT_HOMOLOGY,
            [
                Failure("PyModule_GetName", 1, "bad-utf8"),
                Failure("PyErr_NewExceptionWithDoc", 1, "raise"),
            ],
            [NAME_NOT_UTF8, CLASS_FAILED],
            id="class-fails-converting-an-import-fault",
        ),
        pytest.param(
            UNMATCHED_UNPRINTABLE_KEYWORD,
            [Failure("PyTuple_New", 1, "raise")],
            [FORMAT_FAILED, API_FAILED],
            id="args-tuple",
        ),
        pytest.param(
            UNMATCHED_UNPRINTABLE_KEYWORD,
            [Failure("PyTuple_SetItem", 1, "silent")],
            [FORMAT_FAILED, API_FAILED],
            id="args-tuple-item",
        ),
        pytest.param(
            UNMATCHED_UNPRINTABLE_KEYWORD,
            [Failure("PyUnicode_FromStringAndSize", 1, "raise")],
            [FORMAT_FAILED, API_FAILED],
            id="message-str",
        ),
        pytest.param(
            call("f(1, 2, 3)"),
            [Failure("operator_new", 1, "foreign")],
            [FOREIGN],
            id="foreign-exception",
        ),
    ],
)
def test_fault_while_raising_a_fault_aborts(inject_module, scenario, failures, messages):
    run, _ = run_case(inject_module, scenario, failures)
    assert run.returncode == -signal.SIGABRT, (run.returncode, run.stderr)
    assert_injected(run, failures)
    assert run.outcome is None  # the action never returned

    reports = run.reports
    assert len(reports) == len(messages) + 1, run.stderr
    for report, message in zip(reports, messages):
        assert report.message.startswith(message), run.stderr
    panic = reports[-1]
    assert panic.message == PANIC
    assert panic.backtrace, run.stderr
    assert [r.fields.get("hint") for r in reports] == [HINT] + [None] * len(messages)
    assert run.stderr.rstrip("\n").splitlines()[-1] == ABORT_LINE


def test_runtime_last_words_go_to_standard_error(inject_module):
    # A C++ runtime that cannot go on writes a line and aborts; the portable
    # build's stands in for its stdio, which must write to standard error.
    modes = harness.run_injected(inject_module, "load()").counts["operator_new"].modes
    if "last-words" not in modes:
        pytest.skip("this build's C++ runtime keeps its own stdio")
    failure = Failure("operator_new", 1, "last-words")
    run, before = run_case(inject_module, call("f(1, 2, 3)"), [failure])
    assert run.returncode == -signal.SIGABRT, (run.returncode, run.stderr)
    assert run.stdout == ""
    assert run.stderr.splitlines()[-1].endswith(failure.injected_message(before)), run.stderr


# --- the tool itself -------------------------------------------------------------------

REPEATED_CALLS = IMPORTED + """
def outcomes():
    results = []
    for _ in range(5):
        try:
            results.append(f(True, 1))
        except MemoryError:
            results.append("failed")
    return results
"""


@pytest.mark.parametrize(
    "calls, expected",
    [
        ("2", ["2", "failed", "2", "2", "2"]),
        ("2+", ["2", "failed", "failed", "failed", "failed"]),
        ("*", ["failed"] * 5),
        ("6", ["2"] * 5),
    ],
)
def test_calls_are_chosen_by_number(inject_module, calls, expected):
    run = harness.run_injected(
        inject_module, REPEATED_CALLS + "show(outcomes)\n", f"PyNumber_Index:{calls}:raise"
    )
    assert run.outcome == {"returned": expected}, run.stderr
    counts = run.counts["PyNumber_Index"]
    assert (counts.calls, counts.injected) == (5, expected.count("failed"))


def test_counts_and_log_describe_the_same_calls(inject_module):
    run = harness.run_injected(
        inject_module, IMPORTED + "show(lambda: [f(2, 3), f(True, b=4)])\n", "PyObject_Str:1:raise"
    )
    assert run.outcome == {"returned": ["5", "5"]}, run.stderr
    assert run.counts and run.log
    for name, counts in run.counts.items():
        numbers = [n for logged, n, _ in run.log if logged == name]
        assert numbers == list(range(1, counts.calls + 1)), name
        assert counts.injected == sum(1 for logged, _, mode in run.log if logged == name and mode)
    # Only the module's own calls are counted: the interpreter made many more.
    assert run.counts["PyModule_Create2"].calls == 1
    assert run.counts["PyNumber_Index"].calls == 1
    assert run.counts["PyObject_Str"] == harness.Counts(0, 0, ("raise", "silent"))
    assert run.counts["PyErr_Fetch"].modes == ()
    assert run.counts["PyModule_GetName"].modes == ("raise", "silent", "bad-utf8", "name")


@pytest.mark.parametrize(
    "rule, reason",
    [
        ("PyObject_GetAttr", "expected FUNCTION:CALLS:MODE"),
        ("PyObject_GetAttr:1", "expected FUNCTION:CALLS:MODE"),
        ("PyObject_GetItem:1:raise", "this build does not wrap that function"),
        ("PyObject_GetAttr:1:explode", "unknown mode"),
        ("PyObject_GetAttr:1:bad-utf8", "the function has no such mode"),
        ("PyErr_Fetch:1:raise", "the function has no such mode"),
        ("PyObject_GetAttr:0:raise", "CALLS counts from 1"),
        ("PyObject_GetAttr:x:raise", "CALLS is N, N+ or *"),
    ],
)
def test_malformed_rules_stop_the_run(inject_module, rule, reason):
    run = harness.run_injected(inject_module, "show(load)\n", f"PyList_New:1:raise,{rule}")
    assert run.returncode == 125
    assert run.stderr == f"kiv-inject: KIV_INJECT rule '{rule}': {reason}\n"


def test_every_host_function_the_module_calls_is_wrapped(inject_module, module_path):
    # The shipped object's calls, read from its PLT relocations, must all be
    # among those the injection build wraps.
    readelf = shutil.which("readelf")
    if readelf is None:
        if os.environ.get("KIV_TEST_ALL") == "1":
            pytest.fail("KIV_TEST_ALL=1 but readelf (binutils) is not installed")
        pytest.skip("readelf (binutils) is not installed")
    sys.path.insert(0, str(harness.REPO_ROOT / "tests" / "inject"))
    try:
        import host_calls
    finally:
        sys.path.pop(0)
    called = {host_calls.api_name(symbol) for symbol in host_calls.called_functions(readelf, [module_path])}
    assert {"PyModule_Create2", "PyNumber_Index", "PyErr_Fetch"} <= called
    run = harness.run_injected(inject_module, "show(load)\n")
    assert run.returncode == 0, run.stderr
    assert sorted(called - set(run.counts)) == []
