"""Compares kiv's instruction counts with the published ones.

    python regression.py RESULT.json... [--published RESULTS.md] [--tolerance 0.01]

Each result (bench/out/<target>.json, as bench/run writes it) is held against
the figures that bench/RESULTS.md publishes for the same target under the
same interpreter version: per call and per import, for both builds of kiv,
and the instructions of the import run inside kiv's entry point. Prints
every figure that moved by more than the tolerance (the entry point's by more
than ENTRY_TOLERANCE); exits 1 when one rose (a fall is reported, not an
error), 2 when a result has no published figures to be held against.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import re
import sys
from pathlib import Path

from catalogue import LABELS, WORKLOAD_KEYS, WORKLOAD_LABELS

PUBLISHED = Path(__file__).resolve().parent / "RESULTS.md"
# The builds of kiv whose figures are held to the published ones.
COMPARED = ("kiv", "portable")
COLUMNS = [*WORKLOAD_KEYS, "import"]
ENTRY_HEADING = "import, inside PyInit_kiv"
# The whole import moves by hundreds of instructions with the heap layout and
# the paths searched; what runs inside the entry point moves by a few, so a
# change of kiv's own import work shows there long before it reaches 1% of
# the whole.
ENTRY_TOLERANCE = 0.002
_SECTION = re.compile(r"^## (\S+) \(CPython (\S+), ")


@dataclasses.dataclass
class Move:
    target: str
    build: str
    column: str
    published: float
    measured: float

    @property
    def change(self) -> float:
        return self.measured / self.published - 1

    def __str__(self) -> str:
        label = {"import": "import", "entry": ENTRY_HEADING}.get(self.column)
        label = label or WORKLOAD_LABELS[self.column]
        return (f"{self.target} {LABELS[self.build]} {label}: {self.published:,.1f} -> "
                f"{self.measured:,.1f} ({self.change:+.2%})")


def published_counts(text: str) -> dict[tuple[str, str], dict[str, dict[str, float]]]:
    """The instruction table of each section of RESULTS.md: (target, CPython
    version) -> build -> column -> count."""
    by_label = {label: key for key, label in LABELS.items()}
    tables: dict[tuple[str, str], dict[str, dict[str, float]]] = {}
    section = None
    for line in text.splitlines():
        heading = _SECTION.match(line)
        if heading:
            section = tables.setdefault((heading.group(1), heading.group(2)), {})
        elif line.startswith("#"):
            section = None  # only the first table of a CPython target's section counts
        elif section is not None and line.startswith("| "):
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            if cells[0] not in by_label:
                continue
            values = [float(cell.replace(",", "")) for cell in cells[1:]]
            counts = section.setdefault(by_label[cells[0]], {})
            if len(values) == len(COLUMNS):
                counts.update(zip(COLUMNS, values))
            elif len(values) == 1:
                counts["entry"] = values[0]
    return tables


def measured_counts(result: dict) -> dict[str, dict[str, float]]:
    """build -> column -> count, of one result of bench/run."""
    per_call, imports = result["instructions_per_call"], result["import_instructions"]
    entry = result.get("entry_import_instructions", {})
    counts = {build: {**per_call[build], "import": imports[build]}
              for build in COMPARED if build in per_call}
    for build, value in entry.items():
        counts[build]["entry"] = value
    return counts


def moves(result: dict, published: dict, tolerance: float = 0.01) -> tuple[list[Move], int] | None:
    """The figures of `result` that moved from the published ones by more than
    `tolerance` (a fraction), and how many were compared; None when none is
    published for its target and interpreter."""
    key = (result["target"], result["interpreter"]["python"])
    if key not in published:
        return None
    reference = published[key]
    found, compared = [], 0
    for build, counts in measured_counts(result).items():
        for column, measured in counts.items():
            before = reference.get(build, {}).get(column)
            if not before:
                continue
            compared += 1
            allowed = min(tolerance, ENTRY_TOLERANCE) if column == "entry" else tolerance
            if abs(measured / before - 1) > allowed:
                found.append(Move(result["target"], build, column, before, measured))
    return found, compared


def report(results: list[dict], published_text: str, tolerance: float = 0.01) -> int:
    """Prints the comparison of each result; returns the exit status."""
    published = published_counts(published_text)
    status = 0
    for result in results:
        outcome = moves(result, published, tolerance)
        name = f"{result['target']} under CPython {result['interpreter']['python']}"
        if outcome is None:
            print(f"regression check: no published figures for {name}")
            status = max(status, 2)
            continue
        found, compared = outcome
        rises = [move for move in found if move.change > 0]
        print(f"regression check, {name}: of {compared} published figures, {len(rises)} rose "
              f"and {len(found) - len(rises)} fell by more than {tolerance:.0%} "
              f"({ENTRY_TOLERANCE:.1%} for the entry point's)")
        for move in found:
            print(f"  {'ROSE' if move.change > 0 else 'fell'} {move}")
        if rises:
            status = 1
    return status


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", type=Path)
    parser.add_argument("--published", type=Path, default=PUBLISHED)
    parser.add_argument("--tolerance", type=float, default=0.01)
    args = parser.parse_args()
    results = [json.loads(path.read_text()) for path in args.results]
    sys.exit(report(results, args.published.read_text(), args.tolerance))


if __name__ == "__main__":
    main()
