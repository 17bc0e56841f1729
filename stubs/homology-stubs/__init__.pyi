# The same file loaded under the name homology holds the same function.
from kiv.homology import betti_numbers as betti_numbers

__all__ = ["betti_numbers"]
