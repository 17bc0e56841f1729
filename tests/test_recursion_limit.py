"""Near the recursion limit, the process goes on.

Each case is a fresh interpreter (children/near_recursion_limit.py) that
climbs until the limit refuses a deeper call and then, a few levels above the
deepest one, makes its first attempt: loading the module, its first composed
error, or its first fault. Attempts go on one level higher each until one
gets past the limit. Whatever host call the limit refuses, be it the fault
class's creation, the caller sees RecursionError and tries again; the first
attempt that gets through has the result the call has anywhere else.
"""

from __future__ import annotations

import concurrent.futures
import json
import operator

import pytest

from helpers import ABORT_LINE, FAULT_CLASS, PANIC, fault_reports

UNEXPECTED = "a formatting trait implementation returned an error: str() of a keyword name raised"

EXPECTED = {
    "load": {"returned": "5"},
    "error": {
        "raised": "builtins.TypeError",
        "message": "betti_numbers() takes 2 positional arguments but 3 were given",
    },
    "fault": {"raised": FAULT_CLASS, "message": UNEXPECTED},
}

# How far above the deepest level the first attempt is made: enough to start
# below every level the limit refuses, on every interpreter here.
GAPS = range(12)


def routes():
    yield "python"
    yield "partial"
    yield pytest.param(
        "operator.call",
        marks=pytest.mark.skipif(
            not hasattr(operator, "call"), reason="operator.call is new in 3.11"
        ),
    )


@pytest.mark.parametrize("route", routes())
@pytest.mark.parametrize("action", sorted(EXPECTED))
def test_first_attempt_near_the_limit(run_program, action, route):
    def run(gap):
        return gap, run_program("near_recursion_limit.py", action, route, str(gap))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(run, GAPS))
    refused_at_all = 0
    for gap, proc in runs:
        where = f"gap {gap}: exit status {proc.returncode}\n{proc.stderr}"
        assert proc.returncode == 0, where
        outcome = json.loads(proc.stdout)
        refused = outcome.pop("refused")
        refused_at_all += refused
        assert outcome == EXPECTED[action], where
        assert PANIC not in proc.stderr and ABORT_LINE not in proc.stderr, where
        reports = fault_reports(proc.stderr)
        if action == "fault":
            # One report per fault the module met: the one raised, and any
            # whose class the limit refused to make.
            assert 1 <= len(reports) <= refused + 1, where
            assert {r.message for r in reports} == {UNEXPECTED}, where
        else:
            assert reports == [], where
    # The case reached the limit: the first attempts were refused.
    assert refused_at_all > 0
