"""A small Python model of betti_numbers: binding, conversion, wrap-around, texts.

Written from the function's description, not from the module's code, so that
the differential tests compare two independent readings of the same rules.
The model predicts an Outcome from the arguments alone. Where the module hands
on what the interpreter says (the __index__ protocol, the 64-bit read of an
int), the model asks the interpreter the same question: operator.index, and
the C API's own PyLong_AsUnsignedLongLong through ctypes.
"""

from __future__ import annotations

import ctypes
import dataclasses
import operator
import sys
from typing import Any, Callable, Iterable, Sequence

from helpers import FORMAT_FAILED, OUT_OF_RANGE, PYPY, RESUMED, u64_overflow_text

NAME = "betti_numbers"
PARAMETERS = ("a", "b")

if hasattr(ctypes, "pythonapi"):
    _read_u64 = ctypes.pythonapi.PyLong_AsUnsignedLongLong
    _read_u64.argtypes = [ctypes.py_object]
    _read_u64.restype = ctypes.c_ulonglong
else:
    # PyPy's ctypes reaches no C API: its refusals are those the helpers know.

    def _read_u64(number: int) -> int:
        if not 0 <= number < 2**64:
            raise OverflowError(u64_overflow_text(number))
        return number



class Fault:
    """Stands for the module's fault exception class in an Outcome."""


@dataclasses.dataclass(frozen=True)
class Outcome:
    result: str | None = None
    error: type | None = None
    message: str = ""
    # A fault's text is fixed only up to its beginning.
    prefix_only: bool = False
    cause: type | None = None
    context: type | None = None
    # The tags of the argument objects whose __index__ ran, in order.
    index_calls: tuple = ()
    # Made by the module rather than handed on from the interpreter.
    composed: bool = dataclasses.field(default=False, compare=False)

    def matches(self, other: Outcome) -> bool:
        if self.prefix_only or other.prefix_only:
            short, long = sorted((self.message, other.message), key=len)
            same_text = long.startswith(short)
        else:
            same_text = self.message == other.message
        return (
            same_text
            and self.result == other.result
            and self.error is other.error
            and self.cause is other.cause
            and self.context is other.context
            and self.index_calls == other.index_calls
        )


def safe_str(obj: object) -> str:
    try:
        return str(obj)
    except BaseException as error:  # the message object itself may be hostile
        return f"<str() raised {type(error).__name__}>"


def _type_or_none(obj: object) -> type | None:
    return None if obj is None else type(obj)


def of_exception(error: BaseException, fault_class: type) -> Outcome:
    """What a raised exception looks like to the comparison."""
    is_fault = type(error) is fault_class
    return Outcome(
        error=Fault if is_fault else type(error),
        message=safe_str(error),
        prefix_only=is_fault,
        cause=_type_or_none(error.__cause__),
        context=_type_or_none(error.__context__),
    )


def _described(error: type, message: str) -> Outcome:
    # Errors the module composes carry neither cause nor context.
    return Outcome(error=error, message=message, composed=True)


def _fault(message: str, prefix_only: bool) -> Outcome:
    return Outcome(error=Fault, message=message, prefix_only=prefix_only, composed=True)


def _in_handling_state(outcome: Outcome, handled: BaseException | None) -> Outcome:
    # PyPy gives an error the module composes the exception the caller is
    # handling as context (pypy_decides.py).
    if PYPY and outcome.composed and handled is not None:
        return dataclasses.replace(outcome, context=type(handled))
    return outcome


def _lossy(text: str) -> str:
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")


def _name_list(names: Sequence[str]) -> str:
    out = ""
    for i, name in enumerate(names):
        if i > 0:
            if len(names) > 2:
                out += ","
            out += " and " if i == len(names) - 1 else " "
        out += f"'{name}'"
    return out


_MISSING = object()


def _bind(args: Sequence[Any], kwargs: Iterable[tuple[str, Any]]) -> list | Outcome:
    display = NAME + "()"
    if len(args) > len(PARAMETERS):
        were = "was" if len(args) == 1 else "were"
        return _described(
            TypeError,
            f"{display} takes {len(PARAMETERS)} positional arguments but {len(args)} {were} given",
        )
    slots = list(args) + [_MISSING] * (len(PARAMETERS) - len(args))
    for name, value in kwargs:
        try:
            spelled = str.encode(name, "utf-8")  # the characters, not __str__
        except UnicodeEncodeError:
            spelled = None
        matched = [i for i, p in enumerate(PARAMETERS) if spelled == p.encode()]
        if matched:
            i = matched[0]
            if slots[i] is not _MISSING:
                return _described(
                    TypeError, f"{display} got multiple values for argument '{PARAMETERS[i]}'"
                )
            slots[i] = value
            continue
        try:
            shown = str(name)
        except BaseException:
            return _fault(FORMAT_FAILED, prefix_only=True)
        return _described(
            TypeError, f"{display} got an unexpected keyword argument '{_lossy(shown)}'"
        )
    missing = [p for p, slot in zip(PARAMETERS, slots) if slot is _MISSING]
    if missing:
        noun = "argument" if len(missing) == 1 else "arguments"
        return _described(
            TypeError,
            f"{display} missing {len(missing)} required positional {noun}: {_name_list(missing)}",
        )
    return slots


def _convert(value: Any, name: str, word_bits: int, fault_class: type) -> int | Outcome:
    try:
        number = operator.index(value)
        wide = _read_u64(number)
    except BaseException as error:
        caught = error
    else:
        if wide >= 2**word_bits:
            return _described(OverflowError, OUT_OF_RANGE)
        return wide
    if type(caught) is fault_class:
        return _fault(RESUMED, prefix_only=False)
    if type(caught) is not TypeError:
        return of_exception(caught, fault_class)
    try:
        text = str(caught)
    except BaseException:
        return _fault(FORMAT_FAILED, prefix_only=True)
    return Outcome(
        error=TypeError,
        message=f"argument '{name}': {_lossy(text)}",
        cause=_type_or_none(caught.__cause__),
        composed=True,
    )


def predict(
    args: Sequence[Any],
    kwargs: Iterable[tuple[str, Any]],
    word_bits: int,
    fault_class: type,
    index_log: list | None = None,
) -> Outcome:
    """The outcome of betti_numbers(*args, **dict(kwargs)).

    Call it in the same exception-handling state as the real call: the
    interpreter's own errors take the exception being handled as __context__.
    `index_log` is the list the argument objects append their tags to.
    """
    log_start = len(index_log) if index_log is not None else 0
    handled = sys.exc_info()[1]

    def calls() -> tuple:
        return tuple(index_log[log_start:]) if index_log is not None else ()

    bound = _bind(args, kwargs)
    if isinstance(bound, Outcome):
        return _in_handling_state(dataclasses.replace(bound, index_calls=calls()), handled)
    words = []
    for name, value in zip(PARAMETERS, bound):
        word = _convert(value, name, word_bits, fault_class)
        if isinstance(word, Outcome):
            return _in_handling_state(dataclasses.replace(word, index_calls=calls()), handled)
        words.append(word)
    return Outcome(result=str(sum(words) % 2**word_bits), index_calls=calls())


def observe(
    call: Callable[[], Any], fault_class: type, index_log: list | None = None
) -> Outcome:
    """The outcome of the real call, in the model's terms."""
    log_start = len(index_log) if index_log is not None else 0
    try:
        result = call()
    except BaseException as error:
        outcome = of_exception(error, fault_class)
    else:
        # Only an exact str is a result; anything else shows as a mismatch.
        outcome = Outcome(result=result if type(result) is str else repr(result) + "!")
    calls = tuple(index_log[log_start:]) if index_log is not None else ()
    return dataclasses.replace(outcome, index_calls=calls)
