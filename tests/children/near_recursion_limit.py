"""Climbs until the recursion limit refuses a deeper call, each level
entering the next through ROUTE (argv[2]: "python", a direct call; "partial"
or "operator.call", through C, with no Python frame between), then, on the way back, skips GAP
levels (argv[3]) and attempts ACTION (argv[1]) at each level until one
attempt gets past the limit. Prints one JSON line: how many attempts
RecursionError refused, and what the first one that got past returned or
raised."""

import functools
import importlib.machinery
import importlib.util
import json
import operator
import sys

from helpers import Unprintable, qualified_name

action_name, route, gap = sys.argv[1], sys.argv[2], int(sys.argv[3])

origin = importlib.util.find_spec("kiv").origin
loader = importlib.machinery.ExtensionFileLoader("kiv", origin)
spec = importlib.util.spec_from_file_location("kiv", origin, loader=loader)
if action_name != "load":
    # Imported up here, so that the attempts below make the process's first
    # composed error or first fault.
    betti_numbers = loader.create_module(spec).submodule.betti_numbers

ACTIONS = {
    "load": lambda: loader.create_module(spec).submodule.betti_numbers(2, 3),
    "error": lambda: betti_numbers(1, 2, 3),
    "fault": lambda: betti_numbers(**{Unprintable("zz"): 1}),
}
act = ACTIONS[action_name]

skipped = 0
refused = 0


def attempt():
    try:
        return act()
    except RecursionError:
        raise
    except BaseException as error:  # noqa: BLE001 - the fault class is a BaseException
        return error


def climb():
    global skipped, refused
    try:
        got = enter()
    except RecursionError:
        got = None
    if got is not None:
        return got
    if skipped < gap:
        skipped += 1
        return None
    try:
        return attempt()
    except RecursionError:
        refused += 1
        return None


# What each level calls to enter the next.
ROUTES = {
    "python": lambda: climb,
    "partial": lambda: functools.partial(climb),
    "operator.call": lambda: functools.partial(operator.call, climb),
}
enter = ROUTES[route]()
sys.setrecursionlimit(150)
got = climb()
sys.setrecursionlimit(1000)
if isinstance(got, BaseException):
    outcome = {"raised": qualified_name(type(got)), "message": str(got)}
else:
    outcome = {"returned": got}
print(json.dumps({"refused": refused, **outcome}), flush=True)
