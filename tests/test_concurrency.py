"""Threads, re-entrant calls and other interpreters in one process."""

from __future__ import annotations

import random
import sys
import sysconfig
import textwrap
import threading

import pytest

from helpers import FORMAT_FAILED, ONCE, RESUMED, STACK_TRACE_LINE, WORD, Yielding


def test_many_threads_get_their_own_results(betti_numbers):
    # The interpreter's own text, as one thread alone sees it.
    with pytest.raises(OverflowError) as negative:
        betti_numbers(0, -1)
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    threads, calls = 16, 1500
    start = threading.Barrier(threads)
    wrong: list = []

    def work(seed: int) -> None:
        rng = random.Random(seed)
        start.wait()
        for _ in range(calls):
            a, b = rng.randrange(WORD), rng.randrange(WORD)
            shape = rng.randrange(4)
            try:
                if shape == 0:
                    got = betti_numbers(a, b)
                elif shape == 1:
                    got = betti_numbers(b=Yielding(b), a=a)
                elif shape == 2:
                    got = betti_numbers(Yielding(a), -1 - b)
                else:
                    got = betti_numbers(a, c=b)
            except (OverflowError, TypeError) as error:
                got = f"{type(error).__name__}: {error}"
            expected = {
                0: str((a + b) % WORD),
                1: str((a + b) % WORD),
                2: f"OverflowError: {negative.value}",
                3: "TypeError: betti_numbers() got an unexpected keyword argument 'c'",
            }[shape]
            if got != expected:
                wrong.append((seed, a, b, shape, got))

    workers = [threading.Thread(target=work, args=(seed,)) for seed in range(threads)]
    try:
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    finally:
        sys.setswitchinterval(old_interval)
    assert wrong == []


class Nested:
    """__index__ calls betti_numbers again, `depth` levels down."""

    def __init__(self, function, depth: int, bottom):
        self.function, self.depth, self.bottom = function, depth, bottom

    def __index__(self) -> int:
        if self.depth == 0:
            return self.bottom()
        inner = Nested(self.function, self.depth - 1, self.bottom)
        return int(self.function(inner, 1))


DEPTH = 200


def test_reentrant_calls_at_depth(betti_numbers):
    assert betti_numbers(Nested(betti_numbers, DEPTH, lambda: 7), 0) == str(7 + DEPTH)


def test_errors_travel_through_every_level(betti_numbers):
    def value_error():
        raise ValueError("from the bottom")

    with pytest.raises(ValueError, match=r"^from the bottom$"):
        betti_numbers(Nested(betti_numbers, DEPTH, value_error), 0)

    # Each level names its argument once more in front of the text.
    def type_error():
        raise TypeError("deep")

    with pytest.raises(TypeError) as caught:
        betti_numbers(Nested(betti_numbers, DEPTH, type_error), 0)
    assert str(caught.value) == "argument 'a': " * (DEPTH + 1) + "deep"


def test_a_fault_resumes_through_every_level(run_program):
    # The bottom call faults; every level above fetches the fault exception
    # back from Python code and resumes it.
    result = run_program("fault_through_levels.py", str(DEPTH))
    assert result.returncode == 0, result.stderr
    _name, message = result.stdout.strip().split(" | ")
    assert message == RESUMED
    assert result.stderr.count(STACK_TRACE_LINE) == DEPTH + 1
    # The fault is reported once where it happened, and shows once more in the
    # traceback the first level prints; the resumed ones add no report.
    assert result.stderr.count(FORMAT_FAILED) == 2
    assert result.stderr.count(RESUMED) == DEPTH


def _interpreter_configs() -> list[tuple[str, str, bool]]:
    """(module, create call, legacy) for each kind of second interpreter here;
    legacy: one that lets a single-phase module's entry point run."""
    if sys.version_info >= (3, 13):
        # A free-threaded interpreter refuses single-phase modules in every
        # second interpreter, legacy ones included, before the entry point.
        free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
        return [
            ("_interpreters", "create('legacy')", not free_threaded),
            ("_interpreters", "create('isolated')", False),
        ]
    if sys.version_info >= (3, 12):
        return [
            ("_xxsubinterpreters", "create(isolated=False)", True),
            ("_xxsubinterpreters", "create(isolated=True)", False),
        ]
    return [("_xxsubinterpreters", "create()", True)]


SUB_IMPORT = '''
import sys
try:
    from kiv.homology import betti_numbers
except ImportError as error:
    sys.stdout.write("sub ImportError: %s\\n" % error)
except BaseException as error:
    sys.stdout.write("sub %s: %s\\n" % (type(error).__name__, error))
else:
    sys.stdout.write("sub imported: %s\\n" % betti_numbers(2, 3))
sys.stdout.flush()
'''


def run_beside_a_second_interpreter(run_python, module, create, before="", after=""):
    """Runs `before`, SUB_IMPORT in a second interpreter, then `after` in a
    fresh process; returns the lines it printed."""
    pytest.importorskip(module)
    result = run_python(
        f"import sys, {module} as interpreters\n"
        + textwrap.dedent(before)
        + f"sub = interpreters.{create}\n"
        + f"interpreters.run_string(sub, {SUB_IMPORT!r})\n"
        + "interpreters.destroy(sub)\n"
        + textwrap.dedent(after)
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize(
    "module, create, legacy", _interpreter_configs(), ids=lambda v: str(v)
)
def test_second_interpreter_cannot_import(run_python, module, create, legacy):
    lines = run_beside_a_second_interpreter(
        run_python,
        module,
        create,
        before="from kiv.homology import betti_numbers\n",
        after='print("main:", betti_numbers(2, 3))\n',
    )
    assert lines[-1] == "main: 5"
    assert len(lines) == 2 and lines[0].startswith("sub ImportError: "), lines
    if legacy:
        # The interpreter lets a legacy interpreter run the entry point, which
        # refuses a second initialisation.
        assert lines[0] == "sub ImportError: " + ONCE


@pytest.mark.parametrize(
    "module, create",
    [(m, c) for m, c, legacy in _interpreter_configs() if legacy],
)
def test_first_import_in_a_second_interpreter(run_python, module, create):
    # However the interpreter orders the loads, kiv initialises at most once
    # in the process and every other attempt is the ImportError.
    lines = run_beside_a_second_interpreter(
        run_python,
        module,
        create,
        after="""
        try:
            from kiv.homology import betti_numbers
        except ImportError as error:
            print("main ImportError:", error)
        else:
            print("main imported:", betti_numbers(2, 3))
        """,
    )
    assert len(lines) == 2, lines
    imported = [line for line in lines if " imported: " in line]
    refused = [line for line in lines if line.endswith("ImportError: " + ONCE)]
    assert len(imported) <= 1 and len(imported) + len(refused) == 2, lines
    assert all(line.endswith(": 5") for line in imported)
