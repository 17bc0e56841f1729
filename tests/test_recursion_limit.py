"""Near the recursion limit, the process goes on.

Each case is a fresh interpreter (children/near_recursion_limit.py) that
makes its first attempt at loading the module, at its first composed error
or at its first fault, a few levels below the recursion limit, climbing there
through Python frames or through C. Whatever host call the limit refuses, be
it the fault class's creation, the caller sees RecursionError, and an attempt
that gets past the limit has the result the call has anywhere else.
"""

from __future__ import annotations

import concurrent.futures
import json
import operator

import pytest

from harness import fault_reports
from helpers import ABORT_LINE, FAULT_CLASS, KEYWORD_STR_FAILED, PANIC

EXPECTED = {
    "load": {"returned": "5"},
    "error": {
        "raised": "builtins.TypeError",
        "message": "betti_numbers() takes 2 positional arguments but 3 were given",
    },
    "fault": {"raised": FAULT_CLASS, "message": KEYWORD_STR_FAILED},
}

# Levels left below the limit for the one attempt: from none to more than
# any host call the attempt makes needs, on every interpreter here.
HEADROOM = range(16)

ROUTES = [
    "python",
    "partial",
    pytest.param(
        "operator.call",
        marks=pytest.mark.skipif(not hasattr(operator, "call"), reason="operator.call is new in 3.11"),
    ),
]


def outcome_of(proc, action: str) -> dict:
    """The child's outcome, after the checks every run must pass."""
    where = f"exit status {proc.returncode}\n{proc.stderr}"
    assert proc.returncode == 0, where
    assert PANIC not in proc.stderr and ABORT_LINE not in proc.stderr, where
    outcome = json.loads(proc.stdout)
    reports = fault_reports(proc.stderr)
    if action == "fault":
        # Reported once, when it happened, whether or not its class could be
        # made; a refusal before the module ran leaves no report.
        assert len(reports) <= 1, where
        assert [r.message for r in reports] == [KEYWORD_STR_FAILED] * len(reports), where
        if not outcome["refused"]:
            assert len(reports) == 1, where
    else:
        assert reports == [], where
    return outcome


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("action", sorted(EXPECTED))
def test_first_attempt_at_every_depth_near_the_limit(run_program, action, route):
    def run(headroom):
        proc = run_program("near_recursion_limit.py", action, route, "headroom", str(headroom))
        return outcome_of(proc, action)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(run, HEADROOM))
    refusals = [outcome.pop("refused") for outcome in outcomes]
    for headroom, refused, outcome in zip(HEADROOM, refusals, outcomes):
        # Refused, with nothing to show, or the usual result.
        assert outcome == ({"returned": None} if refused else EXPECTED[action]), headroom
    # Enough room always gets through. (How little room each action needs
    # differs between interpreters and targets: some refuse no attempt.)
    assert not refusals[-1]


@pytest.mark.parametrize("route", ROUTES)
def test_load_retried_up_from_the_limit(run_program, route):
    # The form a user meets: refused at the deepest levels, then one level up
    # after another until the load works.
    outcome = outcome_of(run_program("near_recursion_limit.py", "load", route, "retry"), "load")
    outcome.pop("refused")
    assert outcome == EXPECTED["load"]
