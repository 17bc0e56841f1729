"""Makes UNROLL * N calls of one workload on one peer, for callgrind.

    python workload.py MODULES_DIR PEER WORKLOAD N

Runs of N and 2N differ only in the loop count, so the difference of their
instruction totals is the cost of UNROLL * N calls, start-up cancelled.
"""

import sys

modules_dir, peer, workload, count = sys.argv[1:5]
sys.path.insert(1, modules_dir)  # after this script's folder

import catalogue  # noqa: E402

f = catalogue.function(peer)
catalogue.loop(workload)(f, int(count))
