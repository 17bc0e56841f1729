"""Wall time of one import in a fresh interpreter, for the interpreters whose
instructions are not counted (a JIT's are not the calls').

    python importtime.py MODULES_DIR WARM MODULE

Imports WARM first, so that what the interpreter sets up at its first
extension import (PyPy's C-API bridge) is paid before the clock starts, then
prints the nanoseconds that importing MODULE takes.
"""

import sys
import time

sys.path.insert(1, sys.argv[1])
__import__(sys.argv[2])
start = time.perf_counter_ns()
__import__(sys.argv[3])
print(time.perf_counter_ns() - start)
