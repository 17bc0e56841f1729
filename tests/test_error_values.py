"""How errors leave the module: no implicit context on errors it composes,
errors from the interpreter or from Python code exactly as they were raised,
and nothing left pending after a result.
"""

from __future__ import annotations

import sys

import pytest

from helpers import OUT_OF_RANGE, WORD_BITS, Index, u64_overflow_text

F = "betti_numbers()"


def type_error_with_context():
    try:
        raise KeyError("inside __index__")
    except KeyError:
        raise TypeError("raised while handling")


COMPOSED = [
    pytest.param((1, 2, 3), {}, f"{F} takes 2 positional arguments but 3 were given", id="excess"),
    pytest.param((1,), {"a": 2}, f"{F} got multiple values for argument 'a'", id="multiple"),
    pytest.param((1, 2), {"c": 3}, f"{F} got an unexpected keyword argument 'c'", id="unexpected"),
    pytest.param(
        (1, 2), {"\udcff": 3}, f"{F} got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
        id="surrogate-name",
    ),
    pytest.param((), {}, f"{F} missing 2 required positional arguments: 'a' and 'b'", id="missing"),
    pytest.param(("1", 2), {}, None, id="prefixed-conversion"),
    pytest.param(
        (Index(type_error_with_context), 2), {}, "argument 'a': raised while handling",
        id="prefixed-conversion-of-an-error-with-context",
    ),
]
if WORD_BITS == 32:
    COMPOSED.append(
        pytest.param((2**32, 0), {}, OUT_OF_RANGE, id="range")
    )


@pytest.mark.parametrize("args, kwargs, message", COMPOSED)
def test_composed_error_raised_while_handling_has_no_context(betti_numbers, args, kwargs, message):
    handled = LookupError("being handled")
    try:
        raise handled
    except LookupError:
        try:
            betti_numbers(*args, **kwargs)
        except (TypeError, OverflowError) as e:
            error = e
        else:
            pytest.fail("no error raised")
        # The handled exception is still the one being handled.
        assert sys.exc_info()[1] is handled
    if message is not None:
        assert str(error) == message
    assert error.__context__ is None
    assert error.__cause__ is None


@pytest.mark.parametrize("value", [-1, 2**64])
def test_interpreter_error_keeps_the_context_the_interpreter_gave_it(betti_numbers, value):
    handled = LookupError("being handled")
    try:
        raise handled
    except LookupError:
        with pytest.raises(OverflowError) as info:
            betti_numbers(value, 0)
        with pytest.raises(OverflowError) as reference:
            value.to_bytes(8, "little", signed=False)
    assert str(info.value) == u64_overflow_text(value)
    assert reference.value.__context__ is handled
    assert info.value.__context__ is handled


def test_error_from_index_is_the_very_exception_raised(betti_numbers):
    inner = KeyError("inner")
    raised = ValueError("from __index__")

    def action():
        try:
            raise inner
        except KeyError:
            raise raised

    with pytest.raises(ValueError) as info:
        betti_numbers(1, Index(action))
    assert info.value is raised
    assert raised.__context__ is inner
    assert raised.__cause__ is None
    # The traceback still reaches the frame that raised it.
    tb = info.value.__traceback__
    names = []
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    assert names[-1] == "action"


def test_prefixed_error_keeps_cause_but_not_context(betti_numbers):
    root = RuntimeError("root")

    def action():
        try:
            raise KeyError("context")
        except KeyError:
            raise TypeError("converted") from root

    with pytest.raises(TypeError) as info:
        betti_numbers(Index(action), 1)
    assert str(info.value) == "argument 'a': converted"
    assert info.value.__cause__ is root
    assert info.value.__context__ is None


@pytest.mark.parametrize(
    "failing",
    [
        pytest.param(lambda f: f(1, 2, 3), id="binding"),
        pytest.param(lambda f: f("x", 1), id="conversion"),
        pytest.param(lambda f: f(-1, 1), id="overflow"),
        pytest.param(lambda f: f(1, **{"\udcff": 2}), id="surrogate-name"),
        pytest.param(lambda f: f(Index(lambda: 1 / 0), 1), id="from-index"),
    ],
)
def test_success_after_failure_leaves_nothing_pending(betti_numbers, failing):
    handled = LookupError("being handled")
    try:
        raise handled
    except LookupError:
        before = sys.exc_info()
        with pytest.raises(Exception):
            failing(betti_numbers)
        # A result returned with an error still set would surface as SystemError
        # here, or as a stray exception at the next check.
        assert betti_numbers(2, 3) == "5"
        assert betti_numbers(b=3, a=Index(lambda: 2)) == "5"
        assert sys.exc_info() == before
    assert sys.exc_info() == (None, None, None)


def test_success_leaves_exc_info_alone(betti_numbers):
    assert sys.exc_info() == (None, None, None)
    values = [(2**64 - 1, 0), (0, 0), (True, 1)] if WORD_BITS == 64 else [(0, 0), (True, 1)]
    for a, b in values:
        betti_numbers(a, b)
        assert sys.exc_info() == (None, None, None)


def test_inner_failure_swallowed_by_index_leaves_nothing_pending(betti_numbers):
    def action():
        try:
            betti_numbers(1)
        except TypeError:
            pass
        try:
            betti_numbers(-1, 0)
        except OverflowError:
            pass
        return 2

    try:
        raise LookupError("being handled")
    except LookupError:
        before = sys.exc_info()
        assert betti_numbers(Index(action), Index(action)) == "4"
        assert sys.exc_info() == before
