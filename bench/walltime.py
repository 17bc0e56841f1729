"""Wall time per call of every peer, interleaved in rounds in one process.

    python walltime.py MODULES_DIR ROUNDS ITERATIONS WARMUP PEER...

Each round times every (peer, workload) once, in an order rotated from round
to round, so that drift in the machine's speed falls on all peers alike.
Each (peer, workload) has a loop of its own, so that a JIT traces it with its
peer's function alone, and runs WARMUP times before the first round.
Prints JSON: for each peer and workload, the median and the minimum over the
rounds, in nanoseconds per call. Indicative only: the instruction counts are
the figures to compare.
"""

import json
import statistics
import sys
import time

sys.path.insert(1, sys.argv[1])

from catalogue import UNROLL, WORKLOAD_KEYS, function, loop

rounds, iterations, warmup = (int(arg) for arg in sys.argv[2:5])
peers = sys.argv[5:]
functions = {peer: function(peer) for peer in peers}
cells = [(peer, workload) for peer in peers for workload in WORKLOAD_KEYS]
loops = {cell: loop(cell[1]) for cell in cells}
samples = {cell: [] for cell in cells}

for _ in range(warmup):  # specialisation, the JIT's traces, caches
    for peer, workload in cells:
        loops[(peer, workload)](functions[peer], iterations)
clock = time.perf_counter_ns
for r in range(rounds):
    shift = r * 7 % len(cells)
    for peer, workload in cells[shift:] + cells[:shift]:
        run, f = loops[(peer, workload)], functions[peer]
        start = clock()
        run(f, iterations)
        samples[(peer, workload)].append((clock() - start) / (UNROLL * iterations))

result = {}
for (peer, workload), values in samples.items():
    result.setdefault(peer, {})[workload] = {
        "median": round(statistics.median(values), 2),
        "min": round(min(values), 2),
    }
print(json.dumps(result))
