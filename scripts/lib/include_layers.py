"""Checks that the includes under src/ run one way: down the layer table.

The table is the one in docs/layers.md whose header row is
`| layer | units |`, lowest layer first; each row names its units in backticks. A unit is a
header and its source of one name (`py_str.hpp`, `py_str.cpp`). A file may
include its own unit's header and those of lower layers only, and every file
under src/ must belong to a unit of the table.

As a program (scripts/lint runs it from the repository root), prints each
finding and exits with status 1 when there is any.
"""

import re
import sys
from pathlib import Path
from typing import Dict, List

TABLE_HEADER = re.compile(r"^\|\s*layer\s*\|\s*units\s*\|\s*$")
UNIT_NAME = re.compile(r"`([A-Za-z0-9_]+)`")
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".hpp", ".cpp")
LAYER_TABLE = "docs/layers.md"


def layer_table(text: str) -> Dict[str, int]:
    """Unit name to its layer (0 is the lowest), from the table in `text`."""
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if TABLE_HEADER.match(line)), None)
    if start is None:
        raise ValueError(f"{LAYER_TABLE} has no table headed `| layer | units |`")
    layers: Dict[str, int] = {}
    # The header, then the delimiter row, then one row per layer.
    for level, row in enumerate(lines[start + 2 :]):
        if not row.startswith("|"):
            break
        for unit in UNIT_NAME.findall(row.split("|")[2]):
            if unit in layers:
                raise ValueError(f"{LAYER_TABLE}'s table names `{unit}` twice")
            layers[unit] = level
    return layers


def findings(root: Path) -> List[str]:
    layers = layer_table((root / LAYER_TABLE).read_text(encoding="utf-8"))
    problems: List[str] = []
    seen = set()
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        name = path.relative_to(root).as_posix()
        unit = path.stem
        seen.add(unit)
        if unit not in layers:
            problems.append(f"{name}: unit `{unit}` is not in the layer table of {LAYER_TABLE}")
            continue
        for included in PROJECT_INCLUDE.findall(path.read_text(encoding="utf-8")):
            other = Path(included).stem
            if other == unit:
                continue
            if other not in layers:
                problems.append(f"{name}: includes {included}, which is in no layer")
            elif layers[other] >= layers[unit]:
                problems.append(
                    f"{name}: `{unit}` (layer {layers[unit] + 1}) includes {included}"
                    f" (layer {layers[other] + 1}), which is not below it"
                )
    for unit in sorted(set(layers) - seen):
        problems.append(f"{LAYER_TABLE}: the layer table names `{unit}`, which has no file in src/")
    return problems


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path.cwd()
    try:
        problems = findings(root)
    except ValueError as error:
        problems = [str(error)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
