"""betti_numbers in plain Python, with the same argument rules."""

from operator import index as _index
from sys import maxsize as _maxsize

_WORD_MAX = _maxsize * 2 + 1


def betti_numbers(a, b):
    a = _index(a)
    b = _index(b)
    if not (0 <= a <= _WORD_MAX and 0 <= b <= _WORD_MAX):
        raise OverflowError("out of range integral type conversion attempted")
    return str((a + b) & _WORD_MAX)
