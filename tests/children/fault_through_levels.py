"""A fault at the bottom of DEPTH nested calls (argv[1]), each level calling
betti_numbers from an argument's __index__; prints how the top call ended:
"NAME | message" for the exception that reached it."""

import sys

from helpers import Unprintable
from kiv.homology import betti_numbers


class Nested:
    def __init__(self, depth: int):
        self.depth = depth

    def __index__(self) -> int:
        if self.depth == 0:
            return int(betti_numbers(**{Unprintable("zz"): 1}))
        return int(betti_numbers(Nested(self.depth - 1), 1))


try:
    betti_numbers(Nested(int(sys.argv[1])), 0)
except Exception:
    print("caught as an ordinary exception")
except BaseException as error:
    print(type(error).__name__, "|", error)
