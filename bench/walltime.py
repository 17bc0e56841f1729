"""Wall time per call of every peer, interleaved in rounds in one process.

    python walltime.py MODULES_DIR ROUNDS ITERATIONS PEER...

Each round times every (peer, workload) once, in an order rotated from round
to round, so that drift in the machine's speed falls on all peers alike.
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

rounds, iterations = int(sys.argv[2]), int(sys.argv[3])
peers = sys.argv[4:]
functions = {peer: function(peer) for peer in peers}
loops = {workload: loop(workload) for workload in WORKLOAD_KEYS}
cells = [(peer, workload) for peer in peers for workload in WORKLOAD_KEYS]
samples = {cell: [] for cell in cells}

for peer, workload in cells:  # warm-up: specialisation and caches
    loops[workload](functions[peer], iterations)
clock = time.perf_counter_ns
for r in range(rounds):
    shift = r * 7 % len(cells)
    for peer, workload in cells[shift:] + cells[:shift]:
        run, f = loops[workload], functions[peer]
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
