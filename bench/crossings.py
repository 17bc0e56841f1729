"""Counts the interpreter's C-API functions that one workload's call makes
from a peer's object, function by function, under gdb.

    gdb -q -batch -x bench/crossings.py --args PYTHON bench/crossings.py \\
        MODULES_DIR PEER WORKLOAD N

Run by the interpreter, this file warms the workload up, then makes N calls
between two calls of os.getppid. Run by gdb, it breaks at the first of those
on every interpreter function that the peer's object imports (PyPy's: the
prefixed names), counts the entries until the second, and prints per call
those made from the peer's own code ("direct") and all of them (a function
the interpreter's own C calls counts there too). On PyPy each is a crossing
of its C-API bridge.
"""

import collections
import os
import re
import subprocess
import sys

try:
    import gdb
except ImportError:
    gdb = None


def drive(modules_dir: str, peer: str, workload: str, n: int) -> None:
    sys.path.insert(1, modules_dir)
    from catalogue import function, loop

    f, run = function(peer), loop(workload)
    run(f, 300)  # the JIT's traces
    os.getppid()
    run(f, n)
    os.getppid()


def count() -> None:
    sys.path.insert(1, os.path.dirname(os.path.abspath(__file__)))
    from catalogue import MODULES, UNROLL

    totals, direct = collections.Counter(), collections.Counter()
    state: dict = {}

    class Entry(gdb.Breakpoint):
        def stop(self):
            totals[self.location] += 1
            caller = gdb.newest_frame().older()
            if caller is not None and state["low"] <= caller.pc() < state["high"]:
                direct[self.location] += 1
            return False

    class Marker(gdb.Breakpoint):
        def stop(self):
            if state:
                for point in gdb.breakpoints():
                    point.enabled = isinstance(point, Marker)
                per_call = UNROLL * state["calls"]
                print(f"crossings per call: direct {sum(direct.values()) / per_call:g}, "
                      f"all {sum(totals.values()) / per_call:g}")
                for name, hits in totals.most_common():
                    print(f"  {name}: direct {direct[name] / per_call:g}, all {hits / per_call:g}")
                return False
            # The interpreter's command line: PYTHON crossings.py MODULES_DIR PEER WORKLOAD N.
            with open(f"/proc/{gdb.selected_inferior().pid}/cmdline", "rb") as cmdline:
                modules_dir, peer, _, calls = cmdline.read().decode().split("\0")[-5:-1]
            state["calls"] = int(calls)
            obj = next(os.path.join(modules_dir, name) for name in sorted(os.listdir(modules_dir))
                       if name.startswith(f"{MODULES[peer]}.") and name.endswith(".so"))
            for line in gdb.execute("info sharedlibrary", to_string=True).splitlines():
                if line.rstrip().endswith(os.path.realpath(obj)):
                    low, high = line.split()[:2]
                    state.update(low=int(low, 16), high=int(high, 16))
            undefined = subprocess.run(["nm", "-D", "--undefined-only", obj], check=True,
                                       capture_output=True, text=True).stdout
            for name in sorted({line.split()[-1] for line in undefined.splitlines()}):
                # Functions only: exception objects and types are data.
                if re.match(r"_?Py", name) and not re.search(r"Exc_|_Type$", name):
                    Entry(name, internal=True)
            return False

    gdb.execute("set pagination off")
    gdb.execute("set breakpoint pending on")
    Marker("getppid", internal=True)
    gdb.execute("run")


if gdb is not None:
    count()
else:
    drive(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
