"""Checks that each peer answers correctly before it is measured.

    python check.py MODULES_DIR PEER...

Prints one JSON object: for each peer, the list of failed checks (empty when
all pass). The floor ignores its arguments by design, so it is only checked
to accept every call shape and to answer "5".
"""

import json
import platform
import sys

sys.path.insert(1, sys.argv[1])

from catalogue import WORD_MAX, function

SUCCESS = [
    ("f(2, 3)", lambda f: f(2, 3), "5"),
    ("f(a=2, b=3)", lambda f: f(a=2, b=3), "5"),
    ("f(b=3, a=2)", lambda f: f(b=3, a=2), "5"),
    ("f(0, 0)", lambda f: f(0, 0), "0"),
    ("f(W-1, W-1)", lambda f: f(WORD_MAX - 1, WORD_MAX - 1), str(WORD_MAX - 3)),  # 2W - 2 wraps to W - 3
    ("f(W, W)", lambda f: f(WORD_MAX, WORD_MAX), str(WORD_MAX - 1)),
    ("f(W, 1)", lambda f: f(WORD_MAX, 1), "0"),
]
FAILURE = [
    ('f(1, "x")', lambda f: f(1, "x"), TypeError),
    ("f(W + 1, 0)", lambda f: f(WORD_MAX + 1, 0), (OverflowError, TypeError)),
    # PyPy's PyLong_AsSize_t, which the C peers call, refuses a negative int
    # with ValueError.
    ("f(-1, 0)", lambda f: f(-1, 0),
     (OverflowError, TypeError, *((ValueError,) if platform.python_implementation() == "PyPy" else ()))),
]


def failures(key):
    try:
        f = function(key)
    except Exception as exc:  # a peer that does not import is a failed check
        return [f"import: {exc!r}"]
    found = []
    for name, call, expected in SUCCESS:
        if key == "floor":
            expected = "5"
        try:
            got = call(f)
        except Exception as exc:
            found.append(f"{name} raised {exc!r}")
            continue
        if type(got) is not str or got != expected:
            found.append(f"{name} returned {got!r}, expected {expected!r}")
    if key != "floor":
        for name, call, expected in FAILURE:
            try:
                got = call(f)
            except expected:
                continue
            except Exception as exc:
                found.append(f"{name} raised {exc!r}, expected {expected}")
                continue
            found.append(f"{name} returned {got!r}, expected {expected}")
    return found


print(json.dumps({key: failures(key) for key in sys.argv[2:]}))
