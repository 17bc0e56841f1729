"""Retries both module names' initialisation after the first, which must
fail, many times; prints for each name how far the total reference count and
the allocated blocks moved over the last thousand retries (a debug
interpreter's counters)."""

import gc
import sys

import kiv
from helpers import load


def retry(name: str) -> None:
    try:
        load(name, kiv.__file__)
    except ImportError as error:
        assert "once per interpreter process" in str(error), error
    else:
        raise AssertionError("a second initialisation succeeded")


homology = load("homology", kiv.__file__)
assert homology.betti_numbers(2, 3) == "5"
for name in ("kiv", "homology"):
    for _ in range(50):
        retry(name)
    gc.collect()
    refs, blocks = sys.gettotalrefcount(), sys.getallocatedblocks()
    for _ in range(1000):
        retry(name)
    gc.collect()
    print(name, sys.gettotalrefcount() - refs, sys.getallocatedblocks() - blocks)
