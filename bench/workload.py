"""Makes UNROLL * N calls of one workload on one peer, for callgrind.

    python workload.py MODULES_DIR PEER WORKLOAD LAYOUT N

Runs of N, 2N and 3N differ only in the loop count, so the differences of
their instruction totals are the cost of the calls, start-up cancelled.
LAYOUT (0, 1, ...) keeps a few objects alive before the calls, which shifts
where the interpreter's allocators place everything after them: the cost of
a call moves a little with that, and the harness reports by how much.
"""

import sys

modules_dir, peer, workload, layout, count = sys.argv[1:6]
sys.path.insert(1, modules_dir)  # after this script's folder

import catalogue  # noqa: E402

shift = int(layout)
keep = [bytes(8 * i) for i in range(1, 1 + 5 * shift)] + [bytearray(600 * shift)]
f = catalogue.function(peer)
catalogue.loop(workload)(f, int(count))
