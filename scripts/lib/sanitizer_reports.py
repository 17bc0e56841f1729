"""Summaries of the memory and thread checkers' reports.

scripts/check-memory and scripts/check-threads run it as
  sanitizer_reports.py asan LOGDIR
  sanitizer_reports.py valgrind XMLDIR MODULE TAG
  sanitizer_reports.py tsan LOGDIR MODULE
Each prints its summary and exits 1 when any report counts against the module.
"""

import collections
import pathlib
import re
import sys
import xml.etree.ElementTree as ET


def asan(argv):
    """ASan, UBSan and LeakSanitizer logs in LOGDIR: one line per distinct report, with how often it came."""
    reports = collections.Counter()
    example = {}
    # A record starts at a sanitizer's ERROR line, at each leak of a leak report,
    # or at UBSan's "runtime error"; its key is its kind and the first frames.
    start = re.compile(r"^(==\d+==ERROR: |(Direct|Indirect) leak of |.*runtime error: )")
    for log in sorted(pathlib.Path(argv[0]).iterdir()):
        records, current = [], None
        for line in log.read_text(errors="replace").splitlines():
            if start.match(line):
                current = [line]
                records.append(current)
            elif current is not None:
                current.append(line)
        for record in records:
            if "LeakSanitizer: detected memory leaks" in record[0]:
                continue  # the heading of the leak records that follow
            head = re.sub(r"==\d+==|0x[0-9a-f]+|\d+ byte\(s\) in \d+ object\(s\)", "", record[0])
            frames = [m.group(1) for m in map(re.compile(r"\s+#\d+ 0x[0-9a-f]+ in (\S+)").match, record) if m]
            key = head.strip() + " | " + " < ".join(frames[1:5])
            reports[key] += 1
            example.setdefault(key, "\n".join(record))
    for key, count in reports.most_common():
        print(f"  {count} record(s): {key}")
    for key in list(reports)[:3]:
        print("--- first record of that kind ---")
        print(example[key][:4000])
    print(f"sanitizer reports: {sum(reports.values())} record(s) of {len(reports)} kind(s)")
    return 1 if reports else 0


def valgrind(argv):
    """memcheck's XML files in XMLDIR: each kind of error counted; failing are
    errors of any kind and definite leaks through MODULE."""
    module, tag = argv[1], argv[2]
    kinds = collections.Counter()
    suppressed = collections.Counter()
    failing = []
    for path in sorted(pathlib.Path(argv[0]).glob("*.xml")):
        if path.stat().st_size == 0:
            continue  # a child after fork, silenced
        root = ET.parse(path).getroot()
        for pair in root.iter("pair"):
            suppressed[pair.findtext("name")] += int(pair.findtext("count"))
        for error in root.iter("error"):
            kind = error.findtext("kind")
            frames = [
                (frame.findtext("fn") or "?", frame.findtext("obj") or "")
                for frame in error.find("stack").iter("frame")
            ]
            in_module = any(obj.endswith("/" + module) for _, obj in frames)
            what = error.findtext("xwhat/text") or error.findtext("what") or ""
            kinds[kind + (" (module's stack)" if in_module else "")] += 1
            if not kind.startswith("Leak_") or (kind == "Leak_DefinitelyLost" and in_module):
                failing.append((kind, what, frames))
    for kind, count in sorted(kinds.items()):
        print(f"  {count:5d}  {kind}")
    for name, count in sorted(suppressed.items()):
        print(f"  {count:5d}  suppressed (interpreter): {name}")
    for kind, what, frames in failing[:10]:
        print(f"--- {kind}: {what}")
        for fn, obj in frames[:12]:
            print(f"      {fn}  ({pathlib.Path(obj).name})")
    print(f"valgrind ({tag}): {len(failing)} failing record(s)")
    return 1 if failing else 0


def tsan(argv):
    """ThreadSanitizer logs in LOGDIR: each kind of report counted; failing
    are those whose stack passes through MODULE."""
    module = argv[1]
    frame = re.compile(r"^\s+#\d+ (\S+) (.*)$")
    kinds = collections.Counter()
    failing = []
    for log in sorted(pathlib.Path(argv[0]).iterdir()):
        for block in log.read_text(errors="replace").split("==================\n"):
            head = re.search(r"WARNING: ThreadSanitizer: (.*?) \(pid", block)
            if not head:
                continue
            frames = [m.groups() for m in map(frame.match, block.splitlines()) if m]
            ours = any(module in where or name.startswith("kiv::") for name, where in frames)
            first = [name for name, _ in frames[:4]]
            kinds[(head.group(1), ours, " < ".join(first))] += 1
            if ours:
                failing.append(block)
    for (kind, ours, first), count in kinds.most_common():
        print(f"  {count:5d}  {kind}{' (module)' if ours else ''}: {first}")
    for block in failing[:3]:
        print("--- a report through the module ---")
        print(block[:4000])
    print(f"ThreadSanitizer: {sum(kinds.values())} report(s), {len(failing)} through the module")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit({"asan": asan, "valgrind": valgrind, "tsan": tsan}[sys.argv[1]](sys.argv[2:]))
