"""Many threads in the module at the same moment.

Under a free-threaded interpreter the calls really overlap; under one with the
GIL they interleave at every switch point (the switch interval is cut to a
microsecond). Each scenario runs in a fresh interpreter, so that first uses
(the fault class, the first report's hint, the standalone import) race, with
the shipped object and, when KIV_INJECT_MODULE names one, the injection build.
"""

from __future__ import annotations

import json
import sysconfig

import pytest

import harness
from helpers import ARGUMENT_STR_FAILED, FAULT_CLASS, HINT, KEYWORD_STR_FAILED, ONCE, REPORT_HEADING

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
THREADS = 16


# Defines, in the child, what every scenario below uses: the classes of the
# fault tests, the switch interval, and a barrier-started run of THREADS.
CHILD_SETUP = f"""
import json, random, sys, threading
from helpers import WORD, Hostile, Yielding, outcome_of, qualified_name, throw

THREADS = {THREADS}
FAULT_CLASS = {FAULT_CLASS!r}
sys.setswitchinterval(1e-6)

def run_threads(work):
    start = threading.Barrier(THREADS)
    def body(index):
        start.wait()
        work(index)
    threads = [threading.Thread(target=body, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

# (what the call returned, None) or ((class name, message), class).
def outcome(call):
    value, error = outcome_of(call)
    if error is None:
        return value, None
    return (qualified_name(type(error)), str(error)), type(error)
"""


@pytest.fixture(params=["shipped", "injected"])
def target(request, module_path):
    """(module file, KIV_INJECT rules): the shipped object as it is, or the
    injection build with every str() of the module's failing, which turns
    the unexpected keyword `c` into a fault."""
    if request.param == "shipped":
        return module_path, ""
    return harness.inject_module(), "PyObject_Str:*:raise"


def run_child(target, code: str, timeout: float = 120) -> harness.InjectedRun:
    module, rules = target
    # No call log: every thread's calls would go through one file.
    return harness.run_injected(
        module, CHILD_SETUP + code, inject=rules, env={"KIV_INJECT_LOG": ""}, timeout=timeout
    )


def check_reports(run: harness.InjectedRun, faults: int, messages: set[str]) -> None:
    """One whole report per fault, none mixed into another, one hint."""
    reports = run.reports
    assert len(reports) == faults
    assert run.stderr.count(REPORT_HEADING) == faults
    for report in reports:
        assert set(report.fields) >= {"thread", "at", "message"}, report
        assert report.message in messages, report
    hinted = [i for i, report in enumerate(reports) if report.fields.get("hint") == HINT]
    assert hinted == ([0] if faults else [])


# Every call shape: the call, and its expected outcome as the child writes
# it. `plain` shapes are left out under the injection rules, where their
# outcome would hang on whether the interpreter hands the module its
# TypeError normalised (3.12 on) or not.
STRESS = """
INJECTED = {injected}
CALLS = {calls}
f = load().submodule.betti_numbers
negative = outcome(lambda: f(0, -1))[0]
unexpected = (("builtins.TypeError", "betti_numbers() got an unexpected keyword argument 'c'")
              if not INJECTED else (FAULT_CLASS, {keyword_fault!r}))

def shapes(a, b):
    yield "sum", lambda: f(a, b), str((a + b) % WORD)
    yield "sum", lambda: f(b=Yielding(b), a=a), str((a + b) % WORD)
    yield "overflow", lambda: f(Yielding(a), -1 - b), negative
    yield "passed", lambda: f(a, Index(lambda: throw(ValueError(str(b))))), ("builtins.ValueError", str(b))
    if not INJECTED:
        yield "remapped", lambda: f(str(a), b), (
            "builtins.TypeError", "argument 'a': 'str' object cannot be interpreted as an integer")
    yield "fault", lambda: f(a, **{{Unprintable("zz"): b}}), (FAULT_CLASS, {keyword_fault!r})
    yield "fault", lambda: f(a, Index(lambda: throw(TypeError(Hostile())))), (
        FAULT_CLASS, {message_fault!r})
    yield ("fault" if INJECTED else "keyword"), lambda: f(a, c=b), unexpected

wrong, kinds, classes = [], {{}}, set()
lock = threading.Lock()

def work(index):
    rng = random.Random(index)
    mine, seen = {{}}, set()
    for _ in range(CALLS):
        a, b = rng.randrange(WORD), rng.randrange(WORD)
        options = list(shapes(a, b))
        kind, call, expected = options[rng.randrange(len(options))]
        got, cls = outcome(call)
        if cls is not None and kind == "fault":
            seen.add(cls)
        if got != expected:
            wrong.append([index, a, b, kind, repr(got), repr(expected)])
        mine[kind] = mine.get(kind, 0) + 1
    with lock:
        classes.update(seen)
        for kind, count in mine.items():
            kinds[kind] = kinds.get(kind, 0) + count

run_threads(work)
sys.stderr.flush()
print(json.dumps({{"wrong": wrong[:20], "kinds": kinds, "classes": len(classes),
                  "class": [c.__module__ + "." + c.__qualname__ for c in classes]}}))
"""


def test_many_threads_at_once_agree_with_arithmetic(target):
    calls = 1000
    injected = bool(target[1])
    run = run_child(
        target,
        STRESS.format(
            injected=injected,
            calls=calls,
            keyword_fault=KEYWORD_STR_FAILED,
            message_fault=ARGUMENT_STR_FAILED,
        ),
    )
    summary = harness.last_json(run)
    assert summary["wrong"] == []
    kinds = summary["kinds"]
    expected_kinds = {"sum", "overflow", "passed", "fault"}
    expected_kinds |= set() if injected else {"remapped", "keyword"}
    assert set(kinds) == expected_kinds
    assert sum(kinds.values()) == THREADS * calls
    # Every thread that faulted saw the one class.
    assert summary["classes"] == 1 and summary["class"] == [FAULT_CLASS]
    check_reports(run, kinds["fault"], {KEYWORD_STR_FAILED, ARGUMENT_STR_FAILED})
    if injected:
        # Counted by every thread at once: no call lost, each one failed.
        # (Only the fault shapes reach str(), each once.)
        counts = run.counts["PyObject_Str"]
        assert counts.calls == counts.injected == kinds["fault"]


# Both names loaded at once, then the first faults of the process in every
# thread at the same moment: all see the one class, made by the first
# conversion of a fault (no load makes it), and exactly one report, the
# first, carries the hint. The collector is off, so that a second class,
# made and dropped, would still be among BaseException's subclasses.
FIRST_FAULTS = """
import gc
gc.disable()
functions = [None, None]
loaded = threading.Barrier(THREADS)
seen = [None] * THREADS

def work(index):
    if index < 2:
        module = load(("kiv", "homology")[index])
        functions[index] = module.betti_numbers if index else module.submodule.betti_numbers
    loaded.wait()
    f = functions[index % 2]
    if index % 2:
        seen[index] = outcome(lambda: f(1, **{Unprintable("zz"): 2}))
    else:
        seen[index] = outcome(lambda: f(Index(lambda: throw(TypeError(Hostile()))), 2))

run_threads(work)
classes = {id(cls) for _, cls in seen}
made = [c for c in BaseException.__subclasses__() if qualified_name(c) == FAULT_CLASS]
sys.stderr.flush()
print(json.dumps({"outcomes": [got for got, _ in seen], "classes": len(classes),
                  "made": len(made), "name": qualified_name(seen[0][1])}))
"""


@pytest.mark.parametrize("attempt", range(6))
def test_racing_first_faults_see_one_class(target, attempt):
    run = run_child(target, FIRST_FAULTS)
    summary = harness.last_json(run)
    assert summary["classes"] == summary["made"] == 1 and summary["name"] == FAULT_CLASS
    messages = [message for _, message in summary["outcomes"]]
    assert messages == [ARGUMENT_STR_FAILED, KEYWORD_STR_FAILED] * (THREADS // 2)
    check_reports(run, THREADS, {KEYWORD_STR_FAILED, ARGUMENT_STR_FAILED})


# Threads keep calling kiv.homology's function while the main thread loads
# the standalone module (and then a second time, which is refused).
IMPORT_WHILE_CALLING = """
f = load().submodule.betti_numbers
negative = outcome(lambda: f(-1, 0))[0]
stop = threading.Event()
done = [0] * THREADS
wrong = []
started = threading.Barrier(THREADS + 1)

def work(index):
    rng = random.Random(index)
    started.wait()
    while not stop.is_set() or done[index] < 200:
        a, b = rng.randrange(WORD), rng.randrange(WORD)
        got = outcome(lambda: f(a, Yielding(b)) if index % 2 else f(b=b, a=a))[0]
        if got != str((a + b) % WORD):
            wrong.append([index, a, b, repr(got)])
        bad = outcome(lambda: f(-1 - a, b))[0]
        if bad != negative:
            wrong.append([index, a, b, repr(bad)])
        done[index] += 1

threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
for thread in threads:
    thread.start()
started.wait()
before = sum(done)
homology = load("homology")
during = sum(done)
answers = [homology.betti_numbers(2, 3), homology.betti_numbers.__module__]
again = outcome(lambda: load("homology"))[0]
stop.set()
for thread in threads:
    thread.join()
print(json.dumps({"wrong": wrong[:20], "answers": answers, "again": again,
                  "calls": [before, during, sum(done)], "all": homology.__all__}))
"""


def test_calls_continue_while_the_standalone_module_loads(target):
    summary = harness.last_json(run_child(target, IMPORT_WHILE_CALLING))
    assert summary["wrong"] == []
    assert summary["answers"] == ["5", "homology"] and summary["all"] == ["betti_numbers"]
    assert summary["again"] == ["builtins.ImportError", ONCE]
    before, during, after = summary["calls"]
    assert after >= THREADS * 200 and after >= during >= before


# Every thread loads a module at once: half as kiv, half as the standalone
# module, each load comparing what it captures with a fault class that no
# load makes. One of each is made; every other attempt is the ImportError.
# The loads go through the import system's loader or call the entry points
# themselves (through ctypes, as any host may): a free-threaded 3.13 holds
# the GIL while the import system initialises an extension, which serialises
# the first route only, so the second is where the module's own lock guards
# the definition it hands the interpreter.
LOADS_AT_ONCE = """
import ctypes
ROUTE = {route!r}
library = ctypes.PyDLL({path!r})
entries = {{}}
for name in ("kiv", "homology"):
    entries[name] = getattr(library, "PyInit_" + name)
    entries[name].restype = ctypes.py_object
got = [None] * THREADS

def enter(name):
    return load(name) if ROUTE == "loader" else entries[name]()

def work(index):
    name = "homology" if index % 2 else "kiv"
    def make():
        module = enter(name)
        f = module.betti_numbers if name == "homology" else module.submodule.betti_numbers
        return [name, f(2, 3), f.__module__]
    value, error = outcome(make)
    got[index] = ["made" if error is None else "refused", value]

run_threads(work)
print(json.dumps(got))
"""


@pytest.mark.parametrize("route", ["loader", "entry-point"])
def test_loads_at_once_make_one_module_per_name(target, route):
    got = harness.last_json(run_child(target, LOADS_AT_ONCE.format(route=route, path=target[0])))
    made = sorted(value for outcome, value in got if outcome == "made")
    assert made == [["homology", "5", "homology"], ["kiv", "5", "kiv.homology"]]
    refused = [value for outcome, value in got if outcome == "refused"]
    assert refused == [["builtins.ImportError", ONCE]] * (THREADS - 2)


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded interpreter")
@pytest.mark.parametrize(
    "code",
    [
        "import kiv",
        "from kiv.homology import betti_numbers; betti_numbers(2, 3)",
        "import kiv\nfrom helpers import load\nload('homology', kiv.__file__).betti_numbers(2, 3)",
    ],
    ids=["kiv", "kiv.homology", "standalone"],
)
def test_import_leaves_the_gil_disabled(code):
    # -W error: the interpreter's warning on enabling the GIL fails the
    # import instead of passing unnoticed; PYTHON_GIL would override it.
    result = harness.run_child(
        ["-W", "error", "-c", code + "\nimport sys\nprint(sys._is_gil_enabled())"],
        {"PYTHON_GIL": None},
    )
    assert result.returncode == 0, result.stderr
    assert (result.stdout, result.stderr) == ("False\n", "")


@pytest.mark.skipif(not FREE_THREADED, reason="needs a free-threaded interpreter")
def test_injection_build_leaves_the_gil_disabled():
    module = harness.inject_module()
    run = harness.run_injected(
        module,
        "load('kiv'); load('homology')\nprint(sys._is_gil_enabled())",
        env={"PYTHONWARNINGS": "error", "PYTHON_GIL": ""},
    )
    assert run.returncode == 0, run.stderr
    assert (run.stdout, run.stderr) == ("False\n", "")


# Whether each function is immortal, whether a new reference shows in its
# count, whether the collector tracks it, and (when it is not immortal) how
# many of its references no container holds, before and after a second
# thread starts; `len` is made by the interpreter from a method table, as it
# makes its own functions.
REFERENCE_COUNTING = """
import gc, json, sys, threading
from helpers import load

def second_thread():
    worker = threading.Thread(target=lambda: None)
    worker.start()
    worker.join()

if {thread_first}:
    second_thread()
import kiv
functions = {{
    "kiv": kiv.submodule.betti_numbers,
    "homology": load("homology", kiv.__file__).betti_numbers,
    "len": len,
}}

def counting():
    state = {{}}
    for name, function in functions.items():
        count = sys.getrefcount(function)
        immortal = count == sys.getrefcount(None)
        uncontained = None if immortal else count - len(gc.get_referrers(function))
        extra = function
        counted = sys.getrefcount(function) == count + 1
        del extra
        state[name] = [immortal, counted, gc.is_tracked(function), uncontained]
    return state

before = counting()
second_thread()
print(json.dumps([before, counting(), functions["kiv"](2, 3)]))
"""


@pytest.mark.parametrize("thread_first", [False, True], ids=["import-first", "thread-first"])
def test_functions_count_references_as_the_interpreters_own(thread_first):
    # Free-threaded, the interpreter defers the counts of the functions it
    # makes and makes them immortal once a second thread runs, so that calls
    # from many threads do not all write one count; kiv's follow the same
    # rule, down to the reference the collector alone accounts for and
    # leaving the collector's sight when made immortal. With the GIL nothing
    # changes: each reference is counted.
    result = harness.run_child(
        ["-W", "error", "-c", REFERENCE_COUNTING.format(thread_first=thread_first)]
    )
    assert result.returncode == 0, result.stderr
    before, after, answer = json.loads(result.stdout)
    if FREE_THREADED:
        expected_before = [thread_first, not thread_first]
        expected_after = [True, False]
    else:
        expected_before = expected_after = [False, True]
    for state, expected in [(before, expected_before), (after, expected_after)]:
        assert state["kiv"][:2] == expected, state
        assert state["kiv"] == state["homology"] == state["len"], state
    assert answer == "5"
