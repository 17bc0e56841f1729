"""betti_numbers against the reference model on generated calls.

Each generated call mixes positional and keyword arguments (names in and out
of the parameter list, str subclasses, lone surrogates) with values around
the edges of the word and of 64 bits, non-integers, and objects whose
__index__ returns, raises or misbehaves. The module and the model must agree
on the result text, or on the exception's type, message, cause and context,
and on which __index__ methods ran.

The strategies are shared with scripts/fuzz-campaign, which runs the same
comparison for as long as it is asked to.
"""

from __future__ import annotations

import functools
import os
import warnings
from typing import Any, Callable

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import model  # noqa: E402
from helpers import (  # noqa: E402
    WORD_BITS,
    Hostile,
    Index,
    IntSub,
    Shown,
    TypeErrorSub,
    returning,
)

# Every argument object below appends its tag here when its __index__ runs.
INDEX_LOG: list = []


class Unusual(BaseException):
    pass


def raisers(fault_class: type) -> list[Callable[[], Any]]:
    """What an argument's __index__ may do instead of returning."""

    def type_error():
        raise TypeError("not today")

    def type_error_subclass():
        raise TypeErrorSub("a subclass keeps its own text")

    def value_error():
        raise ValueError("bad value")

    def overflow_error():
        raise OverflowError("my own overflow")

    def type_error_with_cause():
        raise TypeError("wrapped") from ValueError("inner")

    def type_error_from_none():
        try:
            raise KeyError("hidden")
        except KeyError:
            raise TypeError("cause suppressed") from None

    def type_error_in_handler():
        try:
            raise LookupError("while handling")
        except LookupError:
            raise TypeError("raised while handling")

    def type_error_lone_surrogate():
        raise TypeError("half \udc80 a character")

    def type_error_surrogates_among_wide_characters():
        raise TypeError("\U0001f600\udc80\u20ac\ud800\u00e9\udfff")

    def type_error_hostile_message():
        raise TypeError(Hostile())

    def subclass_hostile_message():
        raise TypeErrorSub(Hostile())

    def fault_again():
        raise fault_class("re-raised by Python code")

    fault_subclass = type("FaultSubclass", (fault_class,), {})

    def fault_subclass_raised():
        raise fault_subclass("not the module's own class")

    def base_exception():
        raise Unusual("not an Exception")

    return [
        type_error,
        type_error_subclass,
        value_error,
        overflow_error,
        type_error_with_cause,
        type_error_from_none,
        type_error_in_handler,
        type_error_lone_surrogate,
        type_error_surrogates_among_wide_characters,
        type_error_hostile_message,
        subclass_hostile_message,
        fault_again,
        fault_subclass_raised,
        base_exception,
    ]


# The strategies are made once, as making them is costly next to one example.
@functools.lru_cache(maxsize=None)
def edge_integers() -> st.SearchStrategy[int]:
    word = 2**WORD_BITS
    points = {0, 1, 2, 3, 2**31, 2**32, 2**63, 2**64, 2**100, word}
    edges = sorted({p + d for p in points for d in (-2, -1, 0, 1)} | {-p for p in points})
    # Uniform draws from bands of every scale on each side of each edge, so
    # that values (and sums) land away from the edges themselves too.
    bands = st.tuples(
        st.sampled_from(sorted(points)), st.sampled_from([-1, 1]), st.integers(1, 64)
    ).flatmap(lambda b: st.integers(*sorted((b[0], b[0] + b[1] * 2 ** b[2]))))
    return st.one_of(
        st.sampled_from(edges),
        bands,
        st.integers(0, word - 1),
        st.integers(-(2**70), 2**70),
    )


@functools.lru_cache(maxsize=None)
def argument_values(fault_class: type) -> st.SearchStrategy[Any]:
    tags = iter(range(1, 2**62))
    returned = st.one_of(
        edge_integers(),
        st.booleans(),
        edge_integers().map(IntSub),
        st.sampled_from(["7", 7.0, None, b"7", 3j]),
    )
    index_returning = returned.map(lambda v: Index(returning(v), INDEX_LOG, next(tags)))
    index_raising = st.sampled_from(raisers(fault_class)).map(
        lambda r: Index(r, INDEX_LOG, next(tags))
    )
    kinds = [
        st.integers(0, 2**WORD_BITS - 1),
        edge_integers(),
        st.booleans(),
        edge_integers().map(IntSub),
        st.floats(allow_nan=True, allow_infinity=True),
        st.text(max_size=3),
        st.sampled_from([None, b"1", object(), [1]]),
        index_returning,
        index_raising,
    ]
    # Weighted towards plain integers and the __index__ paths.
    weights = [3, 3, 1, 1, 1, 1, 1, 2, 3]
    choices = [kind for kind, weight in zip(kinds, weights) for _ in range(weight)]
    return st.sampled_from(choices).flatmap(lambda kind: kind)


KEYWORD_NAMES = st.one_of(
    st.sampled_from(["a", "b", "c", "", "ab", "A", "\u00e9", "\udc80", "a\x00", "_"]),
    st.text(max_size=2),
    # Lone surrogates beside characters of each UTF-8 length.
    st.lists(
        st.sampled_from(["a", "\u00e9", "\u20ac", "\U0001f600", "\udc80", "\ud800", "\udfff"]),
        min_size=1,
        max_size=4,
    ).map("".join),
    st.builds(
        Shown,
        st.sampled_from(["a", "b", "zz", "\udcff"]),
        st.sampled_from(
            ["a", "shown", "\ud800", RuntimeError("str() of the name"), TypeError("t")]
        ),
    ),
)


# How a call that binds passes its two values; "free" draws any mix.
SHAPES = ("positional", "positional", "mixed", "keywords", "reversed", "free", "free")


@st.composite
def calls(draw, fault_class: type):
    """One call: positional values, keyword pairs, whether the call is made inside
    an except block, and whether warnings are errors (so that the interpreter's
    deprecation of __index__ returning an int subclass raises)."""
    values = argument_values(fault_class)
    shape = draw(st.sampled_from(SHAPES))
    if shape == "free":
        positional = draw(st.lists(values, max_size=4))
        keywords: dict = {}
        for name in draw(st.lists(KEYWORD_NAMES, max_size=3)):
            if name not in keywords:  # a call cannot name the same keyword twice
                keywords[name] = draw(values)
        pairs = tuple(keywords.items())
    else:
        a, b = draw(values), draw(values)
        positional, pairs = {
            "positional": ([a, b], ()),
            "mixed": ([a], (("b", b),)),
            "keywords": ([], (("a", a), ("b", b))),
            "reversed": ([], (("b", b), ("a", a))),
        }[shape]
    return tuple(positional), pairs, draw(st.booleans()), draw(st.booleans())


def compare(function, fault_class: type, call) -> tuple[model.Outcome, model.Outcome]:
    """The model's prediction and the module's outcome for one generated call."""
    positional, keywords, handling, strict = call

    def predicted():
        return model.predict(positional, keywords, WORD_BITS, fault_class, INDEX_LOG)

    def observed():
        return model.observe(
            lambda: function(*positional, **dict(keywords)), fault_class, INDEX_LOG
        )

    with warnings.catch_warnings():
        warnings.simplefilter("error" if strict else "ignore", DeprecationWarning)
        if not handling:
            return predicted(), observed()
        try:
            raise KeyError("being handled by the caller")
        except KeyError:
            return predicted(), observed()


def discover_fault_class(function) -> type:
    """The module's fault exception class, from a call that must fault."""
    try:
        function(**{Shown("unknown", RuntimeError("boom")): 0})
    except BaseException as error:
        return type(error)
    raise AssertionError("a keyword name whose str() raises did not fault")


@pytest.fixture(scope="module")
def fault_class(betti_numbers):
    found = discover_fault_class(betti_numbers)
    assert issubclass(found, BaseException) and not issubclass(found, Exception)
    return found


def test_model_agrees_on_known_calls(betti_numbers, fault_class):
    # Guards the model itself: a few outcomes fixed by the function's rules.
    cases = [
        ((2, 3), (), model.Outcome(result="5")),
        ((), (("b", 3), ("a", 2)), model.Outcome(result="5")),
        ((True, True), (), model.Outcome(result="2")),
        ((2**WORD_BITS - 1, 1), (), model.Outcome(result="0")),
        (
            (1,),
            (("a", 2),),
            model.Outcome(
                error=TypeError, message="betti_numbers() got multiple values for argument 'a'"
            ),
        ),
        (
            (),
            (),
            model.Outcome(
                error=TypeError,
                message="betti_numbers() missing 2 required positional arguments: 'a' and 'b'",
            ),
        ),
        (
            (1, 2, 3),
            (("c", 4),),
            model.Outcome(
                error=TypeError,
                message="betti_numbers() takes 2 positional arguments but 3 were given",
            ),
        ),
    ]
    for positional, keywords, expected in cases:
        predicted, observed = compare(
            betti_numbers, fault_class, (positional, keywords, False, False)
        )
        assert predicted == expected
        assert observed == expected


# Slow runners (valgrind) ask for fewer.
EXAMPLES = int(os.environ.get("KIV_DIFFERENTIAL_EXAMPLES", "2500"))


@settings(
    max_examples=EXAMPLES,
    derandomize=True,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
@given(data=st.data())
def test_module_agrees_with_model(betti_numbers, fault_class, data):
    call = data.draw(calls(fault_class), label="call")
    predicted, observed = compare(betti_numbers, fault_class, call)
    assert predicted.matches(observed), f"model {predicted}\nmodule {observed}"
