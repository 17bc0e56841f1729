"""A first attempt near the recursion limit, in a fresh interpreter.

    near_recursion_limit.py ACTION ROUTE retry
        Climbs until the limit refuses a deeper call, then attempts ACTION on
        the way back at each level until one attempt gets past the limit.
    near_recursion_limit.py ACTION ROUTE headroom N
        Climbs a hundred levels, sets the limit N levels above the depth
        reached there, and attempts ACTION once.

Each level enters the next through ROUTE: "python", a direct call, or
"partial" or "operator.call", through C, with no Python frame between.
ACTION is "load" (the module, then a call of its function), "error" (the
process's first composed error) or "fault" (its first fault). Prints one JSON
line: how many attempts RecursionError refused, and what the attempt that got
past it returned or raised."""

import functools
import importlib.machinery
import importlib.util
import json
import operator
import sys

from helpers import Unprintable, qualified_name

action_name, route, how = sys.argv[1], sys.argv[2], sys.argv[3]
headroom = int(sys.argv[4]) if how == "headroom" else 0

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
refused = 0


def attempt():
    try:
        return act()
    except RecursionError:
        raise
    except BaseException as error:  # noqa: BLE001 - the fault class is a BaseException
        return error


def retry():
    global refused
    try:
        got = enter()
    except RecursionError:
        got = None
    if got is not None:
        return got
    try:
        return attempt()
    except RecursionError:
        refused += 1
        return None


levels = 100


def lowest_limit():
    # The lowest limit the interpreter takes at this depth.
    for limit in range(2, 100000):
        try:
            sys.setrecursionlimit(limit)
            return limit
        except RecursionError:
            pass
    raise AssertionError("no limit taken")


def descend():
    global levels, refused
    levels -= 1
    if levels > 0:
        return enter()
    sys.setrecursionlimit(lowest_limit() + headroom)
    try:
        got = attempt()
    except RecursionError:
        refused += 1
        got = None
    sys.setrecursionlimit(10000)
    return got


step = retry if how == "retry" else descend
# What each level calls to enter the next.
ROUTES = {
    "python": lambda: step,
    "partial": lambda: functools.partial(step),
    "operator.call": lambda: functools.partial(operator.call, step),
}
enter = ROUTES[route]()
if how == "retry":
    sys.setrecursionlimit(150)
got = enter()
sys.setrecursionlimit(1000)
if isinstance(got, BaseException):
    outcome = {"raised": qualified_name(type(got)), "message": str(got)}
else:
    outcome = {"returned": got}
print(json.dumps({"refused": refused, **outcome}), flush=True)
