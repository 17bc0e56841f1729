"""Every path through the module releases what it takes.

Under a debug interpreter (one with sys.gettotalrefcount) each behaviour is
repeated many times in one process; the total reference count and the
number of allocated blocks must come back to where they were, within the
few that the interpreter itself moves. One reference leaked per call would
show as the repeat count.
"""

from __future__ import annotations

import gc
import io
import sys
from typing import Callable

import pytest

from helpers import WORD_BITS, Hostile, Index, IntSub, TypeErrorSub, Unprintable

pytestmark = pytest.mark.skipif(
    not hasattr(sys, "gettotalrefcount"), reason="needs a debug interpreter"
)

REPEAT = 2000
# What the interpreter itself may move around a measurement: a few references,
# and some blocks in its caches (printing a traceback, say). A leak of one per
# call shows as REPEAT.
TOLERANCE = 10
BLOCK_TOLERANCE = REPEAT // 20


def raising_anew(make: Callable[[], BaseException]) -> Index:
    """An argument whose __index__ raises a new make() each time."""

    def action():
        raise make()

    return Index(action)


def type_error_with_cause():
    raise TypeError("wrapped") from ValueError("inner")


def behaviours(fault_class: type) -> dict[str, tuple[tuple, dict]]:
    def fault_again():
        raise fault_class("re-raised")

    return {
        "positional": ((2, 3), {}),
        "keywords": ((), {"a": 2, "b": 3}),
        "reversed keywords": ((), {"b": 3, "a": 2}),
        "mixed": ((2,), {"b": 3}),
        "bools": ((True, False), {}),
        "wrap-around": ((2**WORD_BITS - 1, 2), {}),
        "int subclass": ((IntSub(4), IntSub(5)), {}),
        "__index__ returns": ((Index(lambda: 7), 1), {}),
        "too many positional": ((1, 2, 3), {}),
        "multiple values": ((1,), {"a": 2}),
        "unexpected keyword": ((1, 2), {"c": 3}),
        "missing one": ((1,), {}),
        "missing both": ((), {}),
        "lone surrogate keyword": ((), {"\udc80": 1}),
        "non-ASCII keyword": ((), {"\u00e9": 1}),
        "str subclass keyword that binds": ((), {Unprintable("a"): 1, "b": 2}),
        "keyword whose str() raises": ((), {Unprintable("zz"): 1}),
        "str argument": (("1", 2), {}),
        "float argument": ((1, 2.0), {}),
        "negative": ((-1, 0), {}),
        "2**64": ((2**64, 0), {}),
        "above the word": ((2**WORD_BITS, 0), {}),
        "__index__ returns non-int": ((Index(lambda: "7"), 0), {}),
        "__index__ raises TypeError": ((raising_anew(lambda: TypeError("no")), 0), {}),
        "cause chain": ((Index(type_error_with_cause), 0), {}),
        "TypeError subclass": ((0, raising_anew(lambda: TypeErrorSub("sub"))), {}),
        "ValueError": ((raising_anew(lambda: ValueError("bad")), 0), {}),
        "lone surrogate message": ((raising_anew(lambda: TypeError("\udc80")), 0), {}),
        "message whose str() raises": ((raising_anew(lambda: TypeError(Hostile())), 0), {}),
        "resumed fault": ((Index(fault_again), 0), {}),
    }


@pytest.fixture(scope="module")
def fault_class(betti_numbers):
    try:
        betti_numbers(**{Unprintable("zz"): 1})
    except BaseException as error:
        return type(error)
    pytest.fail("a keyword name whose str() raises did not fault")


def drift(action: Callable[[], None]) -> tuple[int, int]:
    """Change in total references and allocated blocks over REPEAT runs."""
    for _ in range(50):
        action()
    gc.collect()
    refs, blocks = sys.gettotalrefcount(), sys.getallocatedblocks()
    for _ in range(REPEAT):
        action()
    gc.collect()
    return sys.gettotalrefcount() - refs, sys.getallocatedblocks() - blocks


@pytest.mark.parametrize("handling", [False, True], ids=["plain", "inside except"])
@pytest.mark.parametrize("name", list(behaviours(object)))
def test_behaviour_leaks_nothing(betti_numbers, fault_class, monkeypatch, name, handling):
    args, kwargs = behaviours(fault_class)[name]
    # The resumed fault prints a traceback through sys.stderr every time.
    monkeypatch.setattr(sys, "stderr", io.StringIO())

    def call():
        try:
            betti_numbers(*args, **kwargs)
        except BaseException:
            pass

    def call_while_handling():
        try:
            raise KeyError("being handled")
        except KeyError:
            call()

    def action():
        (call_while_handling if handling else call)()
        sys.stderr.seek(0)
        sys.stderr.truncate()

    refs, blocks = drift(action)
    print(f"{name} ({'inside except' if handling else 'plain'}): refs {refs:+d}, blocks {blocks:+d}")
    assert abs(refs) <= TOLERANCE and abs(blocks) <= BLOCK_TOLERANCE, (refs, blocks)


def test_failed_imports_leak_nothing(run_program):
    # Every import after the first builds a module object and must release it
    # with the ImportError; the same holds for the standalone name.
    result = run_program("failed_imports.py")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("\n")
    drifts = {line.split()[0]: [int(x) for x in line.split()[1:]] for line in lines if line}
    assert set(drifts) == {"kiv", "homology"}, result.stdout
    for name, (refs, blocks) in drifts.items():
        assert abs(refs) <= TOLERANCE and abs(blocks) <= BLOCK_TOLERANCE, (name, refs, blocks)
