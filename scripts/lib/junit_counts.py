"""Counts of a pytest JUnit report: passed, failed (failures and errors), skipped.

As a program (scripts/lib/common.sh's junit_counts), prints "passed failed
skipped" for the report named on the command line; "0 0 0" and exit status 1
when it is missing or unreadable, as after a run that crashed before writing
one.
"""

import sys
import xml.etree.ElementTree as ET
from collections import Counter
from typing import Dict, NamedTuple, Optional


class Counts(NamedTuple):
    passed: int
    failed: int
    skipped: int


def junit_counts(path: str) -> Optional[Counts]:
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    totals = {
        key: sum(int(suite.get(key, 0)) for suite in suites)
        for key in ("tests", "failures", "errors", "skipped")
    }
    failed = totals["failures"] + totals["errors"]
    return Counts(totals["tests"] - failed - totals["skipped"], failed, totals["skipped"])


def skip_reasons(path: str) -> Dict[str, int]:
    """How many tests of a pytest JUnit report were skipped for each reason."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return {}
    reasons = Counter(skipped.get("message", "") for skipped in root.iter("skipped"))
    return dict(reasons.most_common())


def main(argv: list) -> int:
    if len(argv) != 2:
        print(f"usage: {argv[0]} JUNIT-XML", file=sys.stderr)
        return 2
    counts = junit_counts(argv[1])
    print(" ".join(map(str, counts or Counts(0, 0, 0))))
    return 0 if counts else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
