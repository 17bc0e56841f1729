"""betti_numbers: results, binding messages, argument conversion and keyword
names.

Texts that belong to the interpreter (why an object is not an integer, why an
int does not fit an unsigned 64-bit value) are taken from the interpreter
itself, so the tests hold on every CPython version.
"""

from __future__ import annotations

import gc
import operator
import sys
import warnings
import weakref

import pytest

from helpers import (
    OUT_OF_RANGE,
    WORD_BITS,
    WORD_MAX,
    Index,
    IntSub,
    Shown,
    Unprintable,
    raising,
    u64_overflow_text,
)


def interpreter_index_error(obj) -> TypeError:
    with pytest.raises(TypeError) as info:
        operator.index(obj)
    assert type(info.value) is TypeError
    return info.value


# --- results ---------------------------------------------------------------

RESULTS = [
    ((2, 3), {}, "5"),
    ((), {"a": 2, "b": 3}, "5"),
    ((), {"b": 3, "a": 2}, "5"),
    ((2,), {"b": 3}, "5"),
    ((0, 0), {}, "0"),
    ((True, True), {}, "2"),
    ((False, 7), {}, "7"),
    ((10, 0), {}, "10"),
    ((12345, 67890), {}, "80235"),
    # All ones: on a 64-bit word also the error marker of the 64-bit read.
    ((WORD_MAX, 0), {}, str(WORD_MAX)),
    ((0, WORD_MAX), {}, str(WORD_MAX)),
    # Sums wrap around at the top of the platform word.
    ((WORD_MAX, 1), {}, "0"),
    ((WORD_MAX, 2), {}, "1"),
    ((WORD_MAX, WORD_MAX), {}, str(WORD_MAX - 1)),
    ((2 ** (WORD_BITS - 1), 2 ** (WORD_BITS - 1)), {}, "0"),
]
if WORD_BITS == 64:
    # Past 32 bits without wrapping.
    RESULTS += [((4294967295, 1), {}, "4294967296"), ((2**32, 0), {}, "4294967296")]


@pytest.mark.parametrize("args, kwargs, expected", RESULTS)
def test_result(betti_numbers, args, kwargs, expected):
    # The keywords arrive as a mapping, as the call syntax also passes them.
    result = betti_numbers(*args, **kwargs)
    assert type(result) is str
    assert result == expected
    if len(args) == 2:
        assert betti_numbers(*reversed(args)) == expected


def test_result_is_a_new_string(betti_numbers):
    first = betti_numbers(12345, 67890)
    second = betti_numbers(12345, 67890)
    assert first == second == "80235"
    assert first is not second


def test_results_match_word_arithmetic(betti_numbers):
    values = [0, 1, 9, 10, 99, 2**16 - 1, 2**31, WORD_MAX // 3, WORD_MAX - 1, WORD_MAX]
    for a in values:
        for b in values:
            assert betti_numbers(a, b) == str((a + b) % 2**WORD_BITS), (a, b)


def expected_overflow(value: int) -> str:
    if 2**WORD_BITS <= value < 2**64:
        # Fits the 64-bit read but not the word: the module's own check.
        return OUT_OF_RANGE
    return u64_overflow_text(value)


OVERFLOWS = [-1, -(2**31), -(2**64), -(2**100), 2**64, 2**64 + 1, 2**200]
if WORD_BITS == 32:
    OVERFLOWS += [2**32, 2**32 + 1, 2**63, 2**64 - 2, 2**64 - 1]


@pytest.mark.parametrize("value", OVERFLOWS)
@pytest.mark.parametrize("position", [0, 1])
def test_overflow(betti_numbers, value, position):
    args = [1, 1]
    args[position] = value
    with pytest.raises(OverflowError) as info:
        betti_numbers(*args)
    assert type(info.value) is OverflowError
    assert str(info.value) == expected_overflow(value)
    assert info.value.args == (str(info.value),)
    assert info.value.__cause__ is None


# --- binding messages ------------------------------------------------------

F = "betti_numbers()"

MESSAGES = [
    # Too many positional arguments wins over everything else.
    ((1, 2, 3), {}, f"{F} takes 2 positional arguments but 3 were given"),
    ((1, 2, 3, 4, 5), {}, f"{F} takes 2 positional arguments but 5 were given"),
    ((0,) * 12, {}, f"{F} takes 2 positional arguments but 12 were given"),
    ((0,) * 300, {}, f"{F} takes 2 positional arguments but 300 were given"),
    ((1, 2, 3), {"c": 4}, f"{F} takes 2 positional arguments but 3 were given"),
    ((1, 2, 3), {"a": 4}, f"{F} takes 2 positional arguments but 3 were given"),
    (("x", "y", "z"), {}, f"{F} takes 2 positional arguments but 3 were given"),
    # Keywords, in the order given.
    ((1,), {"a": 2}, f"{F} got multiple values for argument 'a'"),
    ((1, 2), {"a": 3}, f"{F} got multiple values for argument 'a'"),
    ((1, 2), {"b": 3}, f"{F} got multiple values for argument 'b'"),
    ((1, 2), {"b": 3, "a": 4}, f"{F} got multiple values for argument 'b'"),
    ((1, 2), {"c": 3}, f"{F} got an unexpected keyword argument 'c'"),
    ((1,), {"b": 2, "c": 3}, f"{F} got an unexpected keyword argument 'c'"),
    ((1,), {"c": 3, "a": 2}, f"{F} got an unexpected keyword argument 'c'"),
    ((1,), {"a": 2, "c": 3}, f"{F} got multiple values for argument 'a'"),
    ((), {"A": 1, "b": 2}, f"{F} got an unexpected keyword argument 'A'"),
    ((), {"aa": 1}, f"{F} got an unexpected keyword argument 'aa'"),
    ((), {"a_": 1}, f"{F} got an unexpected keyword argument 'a_'"),
    ((), {"é": 1}, f"{F} got an unexpected keyword argument 'é'"),
    ((), {"数": 1}, f"{F} got an unexpected keyword argument '数'"),
    ((), {"\U0001f600": 1}, f"{F} got an unexpected keyword argument '\U0001f600'"),
    # Keywords are examined before missing arguments.
    ((), {"c": 1}, f"{F} got an unexpected keyword argument 'c'"),
    ((), {"b": 1, "c": 2}, f"{F} got an unexpected keyword argument 'c'"),
    # Missing arguments, listed in parameter order.
    ((1,), {}, f"{F} missing 1 required positional argument: 'b'"),
    ((), {}, f"{F} missing 2 required positional arguments: 'a' and 'b'"),
    ((), {"b": 1}, f"{F} missing 1 required positional argument: 'a'"),
    ((), {"a": 1}, f"{F} missing 1 required positional argument: 'b'"),
    # Binding fails before any argument is converted.
    (("x",), {}, f"{F} missing 1 required positional argument: 'b'"),
    ((-1,), {"c": 1}, f"{F} got an unexpected keyword argument 'c'"),
    (("x",), {"a": 1}, f"{F} got multiple values for argument 'a'"),
]


@pytest.mark.parametrize("args, kwargs, message", MESSAGES)
def test_binding_message(betti_numbers, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        betti_numbers(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert info.value.args == (message,)
    assert info.value.__cause__ is None


# --- conversion errors -----------------------------------------------------


class IndexTypeError(TypeError):
    pass


NOT_INTEGERS = [
    pytest.param(lambda: "1", id="str"),
    pytest.param(lambda: 2.0, id="float"),
    pytest.param(lambda: None, id="None"),
    pytest.param(lambda: b"1", id="bytes"),
    pytest.param(lambda: 1j, id="complex"),
    pytest.param(lambda: [1], id="list"),
    pytest.param(lambda: object(), id="object"),
    pytest.param(lambda: Index(lambda: 1.5), id="index-returns-float"),
    pytest.param(lambda: Index(lambda: "7"), id="index-returns-str"),
    pytest.param(lambda: Index(raising(TypeError("plain message"))), id="index-raises-TypeError"),
    # The interpreter's message names the class, cut after 200 bytes: names
    # longer than a stack buffer of a few hundred bytes, at and past the cut,
    # in ASCII and in 2-byte characters, and one cut inside a character.
    pytest.param(lambda: type("C" * 200, (), {})(), id="long-class-name"),
    pytest.param(lambda: type("C" * 201, (), {})(), id="class-name-past-the-cut"),
    pytest.param(lambda: type("C" * 199 + "\u00c9", (), {})(), id="class-name-cut-in-a-character"),
    pytest.param(lambda: type("\u00c9" * 200, (), {})(), id="long-non-ASCII-class-name"),
]


@pytest.mark.parametrize("make", NOT_INTEGERS)
@pytest.mark.parametrize("position, name", [(0, "a"), (1, "b")])
@pytest.mark.parametrize("by_keyword", [False, True], ids=["positional", "keywords-b-first"])
def test_not_an_integer_gets_the_argument_prefix(betti_numbers, make, position, name, by_keyword):
    obj = make()
    expected = interpreter_index_error(obj)
    args = [1, 1]
    args[position] = obj
    with pytest.raises(TypeError) as info:
        if by_keyword:
            betti_numbers(b=args[1], a=args[0])
        else:
            betti_numbers(*args)
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument '{name}': {expected}"
    assert info.value.args == (str(info.value),)
    assert info.value.__cause__ is None
    # The cause is set, to none, so the context is suppressed.
    assert info.value.__suppress_context__ is True


def test_type_error_subclass_passes_unchanged(betti_numbers):
    raised = IndexTypeError("subclass message")
    with pytest.raises(IndexTypeError) as info:
        betti_numbers(Index(raising(raised)), 1)
    assert info.value is raised
    assert str(info.value) == "subclass message"


@pytest.mark.parametrize(
    "exc",
    [
        KeyboardInterrupt("interrupted"),
        SystemExit(3),
        ValueError("bad value"),
        OverflowError("custom overflow"),
        ArithmeticError("arith"),
        RecursionError("deep"),
    ],
    ids=type,
)
@pytest.mark.parametrize("position", [0, 1])
def test_other_exceptions_from_index_pass_unchanged(betti_numbers, exc, position):
    args = [1, 1]
    args[position] = Index(raising(exc))
    with pytest.raises(type(exc)) as info:
        betti_numbers(*args)
    assert info.value is exc
    assert info.value.__cause__ is None


class Root(Exception):
    pass


@pytest.mark.parametrize("cause_is_class", [False, True])
@pytest.mark.parametrize("position, name", [(0, "a"), (1, "b")])
def test_cause_is_carried_over(betti_numbers, cause_is_class, position, name):
    root = Root("root cause")

    def action():
        if cause_is_class:
            raise TypeError("wrapped") from Root
        raise TypeError("wrapped") from root

    args = [1, 1]
    args[position] = Index(action)
    with pytest.raises(TypeError) as info:
        betti_numbers(*args)
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument '{name}': wrapped"
    cause = info.value.__cause__
    assert type(cause) is Root
    if not cause_is_class:
        assert cause is root


def test_cause_of_a_subclass_is_its_own(betti_numbers):
    root = Root("root")

    def action():
        raise IndexTypeError("sub") from root

    with pytest.raises(IndexTypeError) as info:
        betti_numbers(Index(action), 1)
    assert info.value.__cause__ is root


def test_cause_none_when_the_original_had_context_only(betti_numbers):
    def action():
        try:
            raise KeyError("inner")
        except KeyError:
            raise TypeError("during handling")

    with pytest.raises(TypeError) as info:
        betti_numbers(Index(action), 1)
    assert str(info.value) == "argument 'a': during handling"
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "a_value",
    [
        pytest.param("x", id="not-an-integer"),
        pytest.param(-1, id="negative"),
        pytest.param(2**64, id="too-big"),
        pytest.param(Index(raising(ValueError("a fails"))), id="index-raises"),
    ],
)
def test_b_is_not_converted_when_a_fails(betti_numbers, a_value):
    b = Index(lambda: 1)
    with pytest.raises(Exception):
        betti_numbers(a_value, b)
    assert b.calls == 0
    with pytest.raises(Exception):
        betti_numbers(b=b, a=a_value)
    assert b.calls == 0


def test_each_argument_converted_once(betti_numbers):
    a, b = Index(lambda: 2), Index(lambda: 3)
    assert betti_numbers(a, b) == "5"
    assert (a.calls, b.calls) == (1, 1)
    assert betti_numbers(b=b, a=a) == "5"
    assert (a.calls, b.calls) == (2, 2)


@pytest.mark.parametrize(
    "value, expected",
    [
        pytest.param(IntSub(5), "6", id="int-subclass"),
        pytest.param(Index(lambda: 41), "42", id="index-returns-int"),
        pytest.param(Index(lambda: WORD_MAX), "0", id="index-returns-word-max"),
    ],
)
def test_integer_like_arguments(betti_numbers, value, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert betti_numbers(value, 1) == expected


@pytest.mark.parametrize("returned", [IntSub(7), True], ids=["int-subclass", "bool"])
def test_index_returning_int_subclass(betti_numbers, returned):
    # The interpreter accepts it with a deprecation warning.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        assert betti_numbers(Index(lambda: returned), 1) == str(int(returned) + 1)
        assert betti_numbers(1, Index(lambda: returned)) == str(int(returned) + 1)


def test_index_returning_int_subclass_with_warnings_as_errors(betti_numbers):
    # The warning, turned into an error, is not a TypeError: it passes unchanged.
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning) as info:
            betti_numbers(Index(lambda: IntSub(7)), 1)
    assert not str(info.value).startswith("argument ")


def test_index_returning_out_of_range_int(betti_numbers):
    value = Index(lambda: -5)
    with pytest.raises(OverflowError) as info:
        betti_numbers(1, value)
    assert str(info.value) == u64_overflow_text(-5)


# --- recursion through __index__ -------------------------------------------


def test_index_calling_betti_numbers(betti_numbers):
    inner = Index(lambda: int(betti_numbers(2, 3)))
    outer = Index(lambda: int(betti_numbers(inner, 10)))
    assert betti_numbers(outer, 100) == "115"
    assert betti_numbers(a=1, b=outer) == "16"


def test_index_recursing_deeply(betti_numbers):
    def nested(depth):
        if depth == 0:
            return 1
        return int(betti_numbers(Index(lambda: nested(depth - 1)), 1))

    assert betti_numbers(Index(lambda: nested(50)), 0) == "51"


def test_index_swallowing_an_inner_failure(betti_numbers):
    def action():
        try:
            betti_numbers(1)
        except TypeError:
            pass
        return 4

    assert betti_numbers(Index(action), 5) == "9"


def test_inner_binding_error_becomes_the_outer_conversion_error(betti_numbers):
    with pytest.raises(TypeError) as info:
        betti_numbers(Index(lambda: int(betti_numbers(1))), 1)
    assert str(info.value) == f"argument 'a': {F} missing 1 required positional argument: 'b'"
    assert info.value.__cause__ is None


def test_inner_overflow_passes_through_both_calls(betti_numbers):
    with pytest.raises(OverflowError) as info:
        betti_numbers(1, Index(lambda: int(betti_numbers(-1, 0))))
    assert str(info.value) == u64_overflow_text(-1)


def test_unbounded_recursion_raises_recursion_error(betti_numbers):
    def action():
        return betti_numbers(looping, 0)

    looping = Index(action)
    with pytest.raises(RecursionError):
        betti_numbers(looping, 0)


# --- keyword names ---------------------------------------------------------


class Name(str):
    pass


@pytest.mark.parametrize(
    "args, keywords, expected",
    [
        ((), {Name("a"): 2, Name("b"): 3}, "5"),
        ((), {Name("b"): 3, "a": 2}, "5"),
        ((2,), {Name("b"): 3}, "5"),
        # How the name would print does not matter for matching.
        ((), {Shown("a", "shown-a"): 2, Shown("b", "shown-b"): 3}, "5"),
        ((), {Unprintable("b"): 3, Unprintable("a"): 2}, "5"),
    ],
)
def test_str_subclass_names_bind(betti_numbers, args, keywords, expected):
    assert betti_numbers(*args, **keywords) == expected


@pytest.mark.parametrize(
    "args, keywords, message",
    [
        ((1, 2), {Name("c"): 3}, f"{F} got an unexpected keyword argument 'c'"),
        ((1, 2), {Shown("c", "shown-c"): 3}, f"{F} got an unexpected keyword argument 'shown-c'"),
        ((), {Shown("é", "shown-é"): 3}, f"{F} got an unexpected keyword argument 'shown-é'"),
        ((1,), {Name("a"): 2}, f"{F} got multiple values for argument 'a'"),
        # A matched name is reported by its characters; str() is not asked.
        ((1,), {Shown("a", "shown-a"): 2}, f"{F} got multiple values for argument 'a'"),
        ((1,), {Unprintable("a"): 2}, f"{F} got multiple values for argument 'a'"),
        ((), {Unprintable("b"): 2}, f"{F} missing 1 required positional argument: 'a'"),
        ((), {Name("a"): 1}, f"{F} missing 1 required positional argument: 'b'"),
    ],
)
def test_str_subclass_name_errors(betti_numbers, args, keywords, message):
    with pytest.raises(TypeError) as info:
        betti_numbers(*args, **keywords)
    assert type(info.value) is TypeError
    assert str(info.value) == message


REPLACED = "\ufffd" * 3


@pytest.mark.parametrize(
    "args, name, shown",
    [
        ((), "\udcff", REPLACED),
        ((1, 2), "\udcff", REPLACED),
        ((1, 2), "\ud800", REPLACED),
        ((1, 2), "x\udfffy", f"x{REPLACED}y"),
        ((1, 2), "\ud800\udc00", REPLACED * 2),
        ((1, 2), Name("\udcff"), REPLACED),
    ],
    ids=["alone", "after-positional", "high", "embedded", "pair-of-lone", "subclass"],
)
def test_lone_surrogate_names(betti_numbers, args, name, shown):
    with pytest.raises(TypeError) as info:
        betti_numbers(*args, **{name: 3})
    assert type(info.value) is TypeError
    assert str(info.value) == f"{F} got an unexpected keyword argument '{shown}'"


# Lone surrogates beside characters of every UTF-8 length, alone and at a
# length past any buffer on the stack: each surrogate's three bytes read as
# three U+FFFD, and every well-formed character stays as it is.
MIXED_SURROGATES = [
    pytest.param("\u20ac\udc80", f"\u20ac{REPLACED}", id="3-byte-then-low"),
    pytest.param("\udc80\u20ac", f"{REPLACED}\u20ac", id="low-then-3-byte"),
    pytest.param("\U0001f600\udc80", f"\U0001f600{REPLACED}", id="4-byte-then-low"),
    pytest.param("\ud800\U0001f600", f"{REPLACED}\U0001f600", id="high-then-4-byte"),
    pytest.param("\u00e9\udfff\u00fc", f"\u00e9{REPLACED}\u00fc", id="2-byte-around"),
    pytest.param("a\udbff\u4e2d\udc00z", f"a{REPLACED}\u4e2d{REPLACED}z", id="all-lengths"),
    pytest.param("\U0001f600\udc80" * 100, f"\U0001f600{REPLACED}" * 100, id="long"),
]


@pytest.mark.parametrize("text, shown", MIXED_SURROGATES)
def test_mixed_surrogate_keyword_name(betti_numbers, text, shown):
    with pytest.raises(TypeError) as info:
        betti_numbers(1, 2, **{text: 3})
    assert str(info.value) == f"{F} got an unexpected keyword argument '{shown}'"


@pytest.mark.parametrize("text, shown", MIXED_SURROGATES)
def test_mixed_surrogate_type_error_message(betti_numbers, text, shown):
    with pytest.raises(TypeError) as info:
        betti_numbers(0, Index(raising(TypeError(text))))
    assert str(info.value) == f"argument 'b': {shown}"


def test_lone_surrogate_name_after_a_match(betti_numbers):
    # The first keyword binds; the second is reported.
    with pytest.raises(TypeError) as info:
        betti_numbers(1, **{"b": 2, "\udcff": 3})
    assert str(info.value) == f"{F} got an unexpected keyword argument '{REPLACED}'"


# Names that are no parameter's though their storage holds one's letter: a
# character wider than a byte whose low byte (or, read the other way round,
# high byte) is 0x61 or 0x62, at two and at four bytes a character, and an
# ASCII name whose bytes up to a NUL spell the parameter. Matching goes by
# characters, never by the bytes of the storage.
LOOKALIKE_NAMES = [
    pytest.param("\u0161", id="2-byte-low-a"),
    pytest.param("\u0162", id="2-byte-low-b"),
    pytest.param("\u6100", id="2-byte-high-a"),
    pytest.param("\U00010061", id="4-byte-low-a"),
    pytest.param("\U00010062", id="4-byte-low-b"),
    pytest.param("\U00016100", id="4-byte-second-a"),
    pytest.param("a\x00", id="nul-after-a"),
    pytest.param("b\x00", id="nul-after-b"),
]


@pytest.mark.parametrize("as_subclass", [False, True], ids=["str", "str-subclass"])
@pytest.mark.parametrize("name", LOOKALIKE_NAMES)
@pytest.mark.parametrize("args", [(), (1,), (1, 2)], ids=["alone", "after-a", "after-both"])
def test_lookalike_keyword_names_are_unexpected(betti_numbers, args, name, as_subclass):
    keyword = Name(name) if as_subclass else name
    with pytest.raises(TypeError) as info:
        betti_numbers(*args, **{keyword: 3})
    assert str(info.value) == f"{F} got an unexpected keyword argument '{name}'"


# --- references ------------------------------------------------------------


@pytest.mark.skipif(not hasattr(sys, "getrefcount"), reason="the interpreter counts no references")
def test_no_reference_is_kept_or_leaked(betti_numbers):
    big = 10**6 + 12345
    index_of_big = Index(lambda: big)
    not_int = 1.5
    name = Shown("c", "shown-c")
    exc = ValueError("kept")
    root = Root("root")

    def with_cause():
        raise TypeError("t") from root

    raises_value_error = Index(raising(exc))
    raises_with_cause = Index(with_cause)
    watched = [big, index_of_big, not_int, name, exc, root, raises_value_error, raises_with_cause]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(200):
        assert betti_numbers(index_of_big, big) == str(2 * big)
        assert betti_numbers(b=big, a=index_of_big) == str(2 * big)
        for args, kwargs in [
            ((not_int, big), {}),
            ((big, big, big), {}),
            ((big,), {name: big}),
            ((big,), {"a": big}),
            ((raises_value_error, big), {}),
            ((big, raises_with_cause), {}),
            ((index_of_big,), {}),
        ]:
            try:
                betti_numbers(*args, **kwargs)
            except (TypeError, ValueError):
                pass
    del args, kwargs
    exc.__traceback__ = None
    after = [sys.getrefcount(o) for o in watched]
    assert after == before


def _with_cause():
    raise TypeError("t") from Root("root")


@pytest.mark.parametrize(
    "make, call",
    [
        pytest.param(lambda: Index(lambda: 10**6), lambda f, obj: f(obj, 1), id="converted"),
        pytest.param(lambda: Index(lambda: 10**6), lambda f, obj: f(b=1, a=obj), id="by-keyword"),
        pytest.param(lambda: Shown("c", "shown-c"), lambda f, obj: f(1, **{obj: 2}), id="unexpected-name"),
        pytest.param(lambda: Index(lambda: 1.5), lambda f, obj: f(1, obj), id="index-returns-no-int"),
        pytest.param(lambda: Index(_with_cause), lambda f, obj: f(obj, 1), id="refusal-with-cause"),
        # The error's traceback leads back to the argument: a cycle to collect.
        pytest.param(lambda: Index(raising(ValueError("kept"))), lambda f, obj: f(1, obj), id="error-of-index"),
    ],
)
def test_no_argument_outlives_its_calls(betti_numbers, make, call):
    # The form of the leak check that needs no reference counts: an argument
    # is freed once the caller drops it, so the module kept no reference.
    obj = make()
    for _ in range(50):
        try:
            call(betti_numbers, obj)
        except (TypeError, ValueError):
            pass
    ref = weakref.ref(obj)
    del obj
    # A collector that keeps C-side references apart may need more than one
    # pass to free an object they held.
    for _ in range(3):
        gc.collect()
    assert ref() is None


@pytest.mark.skipif(not hasattr(sys, "getrefcount"), reason="the interpreter counts no references")
def test_first_call_keeps_no_str_subclass_keyword(run_python):
    # A process's first call by keyword fills the slot the module keeps for
    # that name: str subclasses that spell the names bind, and keep their
    # reference counts, since only the interned str of a name is kept.
    result = run_python(
        """
        import sys
        import kiv

        class K(str):
            pass

        f = kiv.submodule.betti_numbers
        names = [K("a"), K("b")]
        before = [sys.getrefcount(name) for name in names]
        first = f(**{names[0]: 2, names[1]: 3})
        after = [sys.getrefcount(name) for name in names]
        print(first, f(a=2, b=3), after == before)
        """
    )
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "5 5 True\n"
