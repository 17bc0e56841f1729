"""Every host call the module makes, made to fail, one at a time.

For each import name and each call shape that takes a path of its own, a
first run counts the host calls the module makes (the injection build's log);
then one run per call and per failure mode fails just that call. Each run
must end in the one outcome that the call's site is documented to have:

  passed through  the interpreter's exception (the injected MemoryError) reaches
                  the caller unchanged
  fallback        the SystemError for a failure that set no exception
  fault           the fault exception, with the message of the fault table's
                  row for that call (the host's error folded in, for the rows
                  that carry it)
  abort           SIGABRT with the report of a fault that escaped the guard:
                  only for a call made while a fault is being converted
  refused         the RecursionError of the fault class's creation, which
                  only converting a fault asks for
  recovered       the outcome of the run without the failure, cause included,
                  where the module discards that call's error by design, or
                  the outcome of the all-ones value, where a reader returned
                  it without an error (then it is a value)

Which outcome a site has follows from the function, the failure mode and,
for the few functions called in more than one role, the call before it.
Anything else fails: another outcome, signal or exit, no outcome, a result
with an exception left set.

Under a debug interpreter every injected run that does not abort is also
repeated in one process, which must leave sys.gettotalrefcount unchanged.
"""

from __future__ import annotations

import collections
import concurrent.futures
import dataclasses
import os
import signal
import sys

import pytest

import harness
import helpers
from helpers import (
    API_FAILED,
    APPEND_FAILED,
    FALLBACK,
    FORMAT_FAILED,
    NAME_NOT_UTF8,
    OUT_OF_RANGE,
    TYPE_MISSING,
    VALUE_MISSING,
    WORD,
)

ALL_ONES = 2**64 - 1

BROKEN_CONTRACT = (
    "returned a result with an exception set",
    "returned NULL without setting an exception",
)

# The fault table's row for a failed call, by function (and mode).
FAULT_ROWS = {
    ("PyUnicode_FromStringAndSize", None): API_FAILED,
    ("PyUnicode_FromOrdinal", None): API_FAILED,
    ("PyUnicode_New", None): API_FAILED,
    ("PyList_New", None): API_FAILED,
    ("PyTuple_New", None): API_FAILED,
    ("PyTuple_SetItem", None): API_FAILED,
    ("PyUnicode_AsEncodedString", None): API_FAILED,
    ("PyBytes_AsString", None): API_FAILED,
    ("PyBytes_Size", None): API_FAILED,
    ("PyList_Append", None): APPEND_FAILED,
    ("PyModule_GetName", "bad-utf8"): NAME_NOT_UTF8,
    ("PyErr_NormalizeException", "no-type"): TYPE_MISSING,
    ("PyErr_NormalizeException", "no-value"): VALUE_MISSING,
    ("PyObject_Str", None): FORMAT_FAILED,
}

# Rows whose message ends with the host's error instead of printing it.
FOLDED = {APPEND_FAILED}

# Calls whose error the module drops by design: the cause lookup (NULL means
# no cause).
DISCARDED = {"PyException_GetCause"}

# What converting a fault into the fault exception calls, before the final
# PyErr_Restore: a failure there is a fault while a fault is being converted.
# The process's first conversion makes the class first.
CONVERSION = ("PyUnicode_FromStringAndSize", "PyTuple_New", "PyTuple_SetItem")
CLASS_CREATION = "PyErr_NewExceptionWithDoc"

CALL_SETUP = """
from helpers import Hostile, throw
f = load().submodule.betti_numbers

def chained():
    raise TypeError("outer") from ValueError("inner")
"""

RESUME_SETUP = """
try:
    f(**{Unprintable("zz"): 1})
except BaseException as error:
    first_fault = error
"""


@dataclasses.dataclass(frozen=True)
class Scenario:
    name: str
    action: str
    setup: str = CALL_SETUP
    # The two integer values, for the all-ones value standing in for either.
    values: tuple[int, int] | None = None

    @property
    def is_import(self) -> bool:
        # An import is the action itself; it cannot be repeated in a process.
        return not self.setup


SCENARIOS = [
    Scenario("import kiv", "load('kiv')", setup=""),
    Scenario("import homology", "load('homology')", setup=""),
    Scenario("positional", "f(2, 3)", values=(2, 3)),
    Scenario("keywords", "f(b=3, a=2)", values=(2, 3)),
    Scenario("two-digit int", "f(2**31 + 2, 30)", values=(2**31 + 2, 30)),
    Scenario("too many positional", "f(1, 2, 3)"),
    Scenario("multiple values", "f(1, a=2)"),
    Scenario("unexpected keyword", "f(1, 2, c=3)"),
    Scenario("non-ASCII keyword", "f(1, 2, **{'\\u00e9': 3})"),
    Scenario("lone-surrogate keyword", "f(1, **{'\\udc80': 2})"),
    Scenario("missing", "f()"),
    Scenario("keyword whose str() raises", "f(1, 2, **{Unprintable('c'): 3})"),
    Scenario("str argument", "f('1', 2)"),
    # The interpreter's message names the class: past any stack buffer.
    Scenario("long class name", "f(type('C' * 200, (), {})(), 2)"),
    Scenario("negative", "f(-1, 0)", values=(-1, 0)),
    Scenario("2**64", "f(0, 2**64)", values=(0, 2**64)),
    Scenario("__index__", "f(Index(lambda: 5), Index(lambda: 7))", values=(5, 7)),
    Scenario("all-ones value", "f(Index(lambda: 2**64 - 1), 1)", values=(ALL_ONES, 1)),
    Scenario("__index__ returns non-int", "f(Index(lambda: 'x'), 0)"),
    Scenario("cause chain", "f(Index(chained), 0)"),
    Scenario("ValueError", "f(Index(lambda: throw(ValueError('v'))), 0)"),
    Scenario("lone-surrogate message", "f(0, Index(lambda: throw(TypeError('\\udc80'))))"),
    Scenario("surrogate beside wide characters", "f(1, 2, **{'\\u20ac\\udc80\\U0001f600': 3})"),
    Scenario("message whose str() raises", "f(Index(lambda: throw(TypeError(Hostile()))), 0)"),
    # Raised afresh each time: a raise adds to the traceback an exception
    # already holds, which a repeated raise of one object would pile up.
    Scenario("resumed fault", "f(Index(lambda: throw(first_fault.with_traceback(None))), 0)",
             setup=CALL_SETUP + RESUME_SETUP),
]

MARK = "MARK"
# Appends a marker to the injection log: the calls after it are the action's.
MARK_CODE = """
import os
with open(os.environ["KIV_INJECT_LOG"], "a") as _log:
    _log.write("MARK 0\\n")
"""


@dataclasses.dataclass(frozen=True)
class Site:
    function: str
    nth: int  # in the process
    mode: str

    @property
    def rule(self) -> str:
        return f"{self.function}:{self.nth}:{self.mode}"


@dataclasses.dataclass
class Baseline:
    outcome: dict
    before: collections.Counter  # calls of each function before the action
    during: list  # (function, nth) of the action's host calls, in order
    modes: dict  # function -> modes it can fail in
    allocations: list  # nth of each of the action's C++ allocations


# Counted beside the host calls, but no host call: the module's C++
# allocations (swept on their own) and its writes to standard error.
CXX_NEW = "operator_new"
NOT_HOST = {CXX_NEW, "write"}


# The modes not swept, each tested on its own: those that fail no call (a
# module name of the test's choosing, a write cut short or interrupted and
# retried), a MemoryError without text, which differs from "raise" only in a
# folded message's end, and the C++ exceptions and last words that end the
# process by design.
UNSWEPT = {"name", "short", "eintr", "no-text", "foreign", "last-words"}


def swept_modes(counts: dict) -> dict:
    """function -> the failure modes to sweep it with."""
    return {
        name: tuple(m for m in c.modes if m not in UNSWEPT) for name, c in counts.items()
    }


def child_code(scenario: Scenario) -> str:
    return f"{scenario.setup}{MARK_CODE}show(lambda: {scenario.action})\n"


def split_log(log) -> tuple[collections.Counter, list]:
    before: collections.Counter = collections.Counter()
    during = []
    marked = False
    for function, nth, _mode in log:
        if function == MARK:
            marked = True
        elif marked:
            during.append((function, nth))
        else:
            before[function] += 1
    assert marked, "the child never reached the action"
    return before, during


def baseline(module: str, scenario: Scenario) -> Baseline:
    run = harness.run_injected(module, child_code(scenario))
    assert run.returncode == 0 and run.outcome is not None, run.stderr
    before, during = split_log(run.log)
    host = [(f, n) for f, n in during if f not in NOT_HOST]
    allocations = [n for f, n in during if f == CXX_NEW]
    return Baseline(run.outcome, before, host, swept_modes(run.counts), allocations)


def sites_of(base: Baseline) -> list[Site]:
    return [Site(f, n, mode) for f, n in base.during for mode in base.modes.get(f, ())]


# A reader's all-ones result with no error set is a value, not a failure.
STANDING = {"PyLong_AsUnsignedLongLong": ALL_ONES}


def value_standing(scenario: Scenario, standing: int) -> list[dict]:
    """Outcomes with `standing` in place of either argument."""
    if scenario.values is None:
        return []
    outcomes = []
    for i in range(2):
        values = list(scenario.values)
        values[i] = standing
        if standing >= WORD:
            outcomes.append(
                {"raised": "builtins.OverflowError", "message": OUT_OF_RANGE}
            )
        else:
            outcomes.append({"returned": str(sum(values) % WORD)})
    return outcomes


def same_outcome(a: dict | None, b: dict | None, keys=("returned", "raised", "message", "cause")):
    return a is not None and b is not None and all(a.get(k) == b.get(k) for k in keys)


def fault_row(site: Site) -> str | None:
    return FAULT_ROWS.get((site.function, site.mode)) or FAULT_ROWS.get((site.function, None))


def conversion_positions(base: Baseline) -> set[int]:
    """Positions among the action's calls of those made converting a fault.
    Only that makes the fault class: no identity check or error does."""
    calls = [function for function, _ in base.during]
    if not str(base.outcome.get("raised", "")).endswith("NativeFault"):
        assert CLASS_CREATION not in calls, f"the class made with no fault: {calls}"
        return set()
    tail = list(CONVERSION) + ["PyErr_Restore"]
    assert calls[-len(tail):] == tail, f"a fault converted with other calls: {calls}"
    if calls[-len(tail) - 1 : -len(tail)] == [CLASS_CREATION]:
        tail.insert(0, CLASS_CREATION)
    assert CLASS_CREATION not in calls[: -len(tail)], f"the class made before the fault: {calls}"
    return set(range(len(calls) - len(tail), len(calls) - 1))


def expected_kind(base: Baseline, position: int, site: Site) -> str:
    """The one outcome documented for failing the call at `position`."""
    if site.mode == "recursion":
        assert position in conversion_positions(base), "the class made outside a conversion"
        return "refused"
    if position in conversion_positions(base):
        return "abort"
    returned = "passed through" if site.mode == "raise" else "fallback"
    if site.function == "PyUnicode_New" and "raised" in base.outcome:
        # Composing an error's message, not the result: no room for it is
        # that call's MemoryError.
        return returned
    if fault_row(site) is not None:
        return "fault"
    if site.function == "PyUnicode_AsUTF8AndSize":
        calls = [function for function, _ in base.during]
        before, after = calls[position - 1 : position], calls[position + 1 : position + 3]
        if before == ["PyObject_GetAttr"]:
            return returned  # a function's __name__, at import
        if after[:1] == ["PyUnicode_New"] or after == [
            "PyErr_Fetch",
            "PyErr_NormalizeException",
        ]:
            # A text to show, composed next or repaired next: no memory for
            # its UTF-8 form is a MemoryError; no error, the lossy form.
            return "passed through" if site.mode == "raise" else "recovered"
        return "recovered"  # keyword matching
    if site.function in DISCARDED:
        return "recovered"
    if site.function in STANDING and site.mode == "silent":
        return "recovered"
    return returned


def check(scenario: Scenario, base: Baseline, site: Site, kind: str, run, fault_name: str) -> str:
    """'' when the injected run ended in `kind`, else what it did instead."""
    text = run.stderr + run.stdout
    if any(broken in text for broken in BROKEN_CONTRACT):
        return "the interpreter caught a broken return contract"
    aborted = run.returncode == -signal.SIGABRT
    if kind == "abort":
        if aborted and helpers.PANIC in run.stderr and helpers.ABORT_LINE in run.stderr:
            return ""
        return f"no abort with the report of an escaped fault (exit status {run.returncode})"
    if run.returncode != 0:
        return f"exit status {run.returncode}"
    outcome = run.outcome
    if outcome is None:
        return "no outcome"
    injected = harness.injected_message(site.function, site.nth)
    if kind == "passed through":
        expected = {"raised": "builtins.MemoryError", "message": injected, "cause": None}
        good = same_outcome(outcome, expected, tuple(expected))
    elif kind == "refused":
        expected = {"raised": "builtins.RecursionError", "message": injected, "cause": None}
        good = same_outcome(outcome, expected, tuple(expected))
    elif kind == "fallback":
        expected = {"raised": "builtins.SystemError", "message": FALLBACK, "cause": None}
        good = same_outcome(outcome, expected, tuple(expected))
    elif kind == "fault":
        row = fault_row(site)
        message = outcome.get("message", "")
        if row in FOLDED:
            pending = f"MemoryError: {injected}" if site.mode == "raise" else f"SystemError: {FALLBACK}"
            good = message == f"{row}: {pending}"
        else:
            good = message.startswith(row)
        good = good and outcome.get("raised") == fault_name and outcome.get("cause") is None
    elif site.function == "PyException_GetCause":
        # NULL reads as "no cause": the outcome without it.
        good = same_outcome(outcome, {**base.outcome, "cause": None})
    elif site.function in STANDING and site.mode == "silent":
        # All ones with no error is a value: the outcome with it in place of
        # either argument, or the same outcome when the other one fails.
        standing = value_standing(scenario, STANDING[site.function])
        good = same_outcome(outcome, base.outcome) or any(
            same_outcome(outcome, o, ("returned", "raised", "message")) for o in standing
        )
    else:
        good = same_outcome(outcome, base.outcome)
    return "" if good else f"expected {kind}, got {outcome}"


def run_parallel(jobs):
    # A shared machine: a few children at a time.
    workers = min(4, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda job: job(), jobs))


@pytest.fixture(scope="module")
def inject_module() -> str:
    return harness.inject_module()


@pytest.fixture(scope="module")
def fault_name(inject_module) -> str:
    scenario = next(s for s in SCENARIOS if s.name == "keyword whose str() raises")
    raised = baseline(inject_module, scenario).outcome.get("raised", "")
    assert raised and raised != "builtins.TypeError", raised
    return raised


@pytest.fixture(scope="module")
def totals(request):
    counts: collections.Counter = collections.Counter()
    yield counts
    plugins = request.config.pluginmanager
    reporter, capture = plugins.get_plugin("terminalreporter"), plugins.get_plugin("capturemanager")
    if reporter is not None and capture is not None and counts:
        injected = counts.pop("injected")
        shown = ", ".join(f"{name} {n}" for name, n in sorted(counts.items()))
        with capture.global_and_fixture_disabled():
            reporter.write_line(f"failure sweep: {injected} failures injected: {shown}")


DEBUG = hasattr(sys, "gettotalrefcount")
REPEAT = 100
WARMUP = 10
TOLERANCE = 10


def refcount_drift(module: str, scenario: Scenario, base: Baseline, site: Site, run) -> str:
    """Repeats the injected failure in one process; '' when the total
    reference count stays put, else what went wrong."""
    # The warm-up fails too, so that what a failure moves once (sys.last_*
    # set by printing the error, say) is settled before the count is taken.
    before = base.before[site.function]
    _, injected_during = split_log(run.log)
    per_call = sum(1 for f, _ in injected_during if f == site.function)
    position = site.nth - before
    runs = WARMUP + REPEAT
    rules = ",".join(
        f"{site.function}:{before + r * per_call + position}:{site.mode}" for r in range(runs)
    )
    code = f"""{scenario.setup}
import gc, sys
def once():
    try:
        {scenario.action}
    except BaseException:
        pass
for _ in range({WARMUP}):
    once()
gc.collect()
refs = sys.gettotalrefcount()
for _ in range({REPEAT}):
    once()
gc.collect()
print("drift", sys.gettotalrefcount() - refs)
"""
    repeated = harness.run_injected(module, code, rules)
    if repeated.returncode != 0:
        return f"exit status {repeated.returncode}: {repeated.stderr[-2000:]}"
    if repeated.counts[site.function].injected != runs:
        return f"injected {repeated.counts[site.function].injected} of {runs} failures"
    drift = int(repeated.stdout.split("drift")[-1])
    return "" if abs(drift) <= TOLERANCE else f"total references drifted by {drift}"


@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda s: s.name)
def test_every_failed_host_call_ends_in_a_documented_outcome(
    inject_module, fault_name, totals, scenario
):
    base = baseline(inject_module, scenario)
    sites = sites_of(base)
    assert sites, "the scenario makes no host call that can fail"
    code = child_code(scenario)
    runs = run_parallel(
        [lambda s=s: harness.run_injected(inject_module, code, s.rule) for s in sites]
    )
    counts: collections.Counter = collections.Counter()
    wrong = []
    positions = [p for p, _ in enumerate(base.during) for _ in base.modes.get(base.during[p][0], ())]
    for position, site, run in zip(positions, sites, runs):
        injected = sum(1 for _, _, mode in run.log if mode)
        if injected != 1:
            wrong.append((site.rule, f"{injected} failures injected, not one"))
            continue
        kind = expected_kind(base, position, site)
        reason = check(scenario, base, site, kind, run, fault_name)
        if reason:
            wrong.append((site.rule, reason, run.stderr[-1500:]))
            continue
        counts[kind] += 1
    totals.update(counts)
    totals["injected"] += len(sites)
    print(f"{scenario.name}: {len(sites)} injected: {dict(counts)}")
    assert wrong == []

    if DEBUG and not scenario.is_import:
        repeatable = [
            (site, run) for site, run in zip(sites, runs) if run.returncode == 0
        ]
        drifts = run_parallel(
            [
                lambda s=s, r=r: (s.rule, refcount_drift(inject_module, scenario, base, s, r))
                for s, r in repeatable
            ]
        )
        leaking = [(rule, what) for rule, what in drifts if what]
        totals["repeated in one process"] += len(repeatable)
        assert leaking == []


@pytest.mark.parametrize("scenario", SCENARIOS, ids=lambda s: s.name)
def test_every_failed_allocation_raises_memory_error(inject_module, totals, scenario):
    # Each C++ allocation the action makes, failed in turn: the call (or the
    # import) raises MemoryError, and the process goes on.
    base = baseline(inject_module, scenario)
    sites = [Site(CXX_NEW, n, "throw") for n in base.allocations]
    if not scenario.is_import and "raised" not in base.outcome:
        # A call allocates only on its way to an error (and most errors are
        # held without allocating at all).
        assert sites == [], base.outcome
    code = child_code(scenario)
    runs = run_parallel(
        [lambda s=s: harness.run_injected(inject_module, code, s.rule) for s in sites]
    )
    expected = {"raised": "builtins.MemoryError", "message": "", "cause": None}
    wrong = [
        (site.rule, run.returncode, run.outcome, run.stderr[-1500:])
        for site, run in zip(sites, runs)
        if run.returncode != 0 or not same_outcome(run.outcome, expected, tuple(expected))
    ]
    totals["allocations failed"] += len(sites)
    assert wrong == []
    if DEBUG and not scenario.is_import:
        drifts = run_parallel(
            [
                lambda s=s, r=r: (s.rule, refcount_drift(inject_module, scenario, base, s, r))
                for s, r in zip(sites, runs)
            ]
        )
        assert [(rule, what) for rule, what in drifts if what] == []


# Before the measured import: the module loaded under its other name, and a
# fault of its function, so that what the module makes once per process (the
# interned names, and the fault class, which only a fault makes) exists
# already, and the one attribute name only `kiv` sets interned, as the
# interpreter keeps every attribute name it interns. Each count is taken with
# the type attribute cache emptied: it holds a reference to the last name
# looked up in each of its slots, a slot chosen by the name's address, so
# whether it still holds a name made during the import would otherwise hang
# on where the allocator put that name.
IMPORT_WARMUP = {"kiv": "homology", "homology": "kiv"}
IMPORT_RESIDUE = """
import gc
warm = load({warm!r})
sys.intern("submodule")
try:
    getattr(warm, "submodule", warm).betti_numbers(**{{Unprintable("zz"): 1}})
except BaseException:
    pass

def forget():
    for key in ({name!r}, "kiv.homology"):
        sys.modules.pop(key, None)
    for attribute in ("last_type", "last_value", "last_traceback", "last_exc"):
        sys.__dict__.pop(attribute, None)
    gc.collect()
    sys._clear_type_cache()

forget()
refs = sys.gettotalrefcount()
{mark}
try:
    load({name!r})
except BaseException:
    pass
forget()
print("residue", sys.gettotalrefcount() - refs)
"""


@pytest.mark.skipif(not DEBUG, reason="needs a debug interpreter")
@pytest.mark.parametrize("name", sorted(IMPORT_WARMUP))
def test_failed_import_leaves_no_reference(inject_module, name):
    # One fresh interpreter per failure site. What a failed import leaves
    # behind must be what it leaves when the module's first call fails, that
    # is, the import machinery's own: not one reference more.
    def code(mark: str) -> str:
        return IMPORT_RESIDUE.format(warm=IMPORT_WARMUP[name], name=name, mark=mark)

    def residue(run) -> int | None:
        if run.returncode != 0 or "residue" not in run.stdout:
            return None
        return int(run.stdout.split("residue")[-1])

    base = harness.run_injected(inject_module, code(MARK_CODE))
    assert base.returncode == 0, base.stderr
    _before, during = split_log(base.log)
    modes = swept_modes(base.counts)
    sites = [Site(f, n, mode) for f, n in during for mode in modes.get(f, ())]
    assert sites and sites[0].function == "PyModule_Create2", sites[:1]
    runs = run_parallel(
        [lambda s=s: harness.run_injected(inject_module, code(""), s.rule) for s in sites]
    )
    residues = {site.rule: residue(run) for site, run in zip(sites, runs)}
    expected = residues[sites[0].rule]
    assert expected is not None, runs[0].stderr
    left = {rule: r for rule, r in residues.items() if r != expected}
    print(f"import {name}: {len(sites)} failed imports, residue {expected} each")
    assert left == {}, f"baseline residue {expected}"
