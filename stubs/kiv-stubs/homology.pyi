from typing import SupportsIndex

__all__ = ["betti_numbers"]

def betti_numbers(a: SupportsIndex, b: SupportsIndex) -> str:
    """Decimal text of a + b, added in the platform's unsigned word with wrap-around."""
