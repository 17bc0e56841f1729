"""Wall time of the same calls made from 1, 2, 4 and 8 threads at once.

    python threadtime.py MODULES_DIR ROUNDS ITERATIONS PEER...

Every thread of a cell makes UNROLL * ITERATIONS calls of one workload, so a
cell of N threads does N times the work of one thread; its time runs from
the moment the first of its threads, released together, starts its calls to
the moment the last one ends them. Each round runs every (peer, workload, threads) cell once, in an order
rotated from round to round, the peers of one workload and thread count one
after the other; a cell keeps its best round: on a shared machine the
fastest round is the one least disturbed. Prints JSON: the best wall time
of each cell and the least CPU time its threads took in all, in seconds, the
best wall times of the control loop without a call, and the machine's load
average before and after.
"""

import json
import sys
import threading
import time

sys.path.insert(1, sys.argv[1])

from catalogue import UNROLL, function, loop

THREADS = (1, 2, 4, 8)
# The allocation-free calls, the keyword binding, the widest digits and the
# error: each touches a different part of the module.
WORKLOADS = ("positional", "keywords", "allones", "error")
# The control: the same loop with no call in it, which shows how far the
# interpreter's own evaluation scales on this machine. The loop that makes
# the calls is part of every workload, so the faster a module's calls, the
# closer its speed-up comes to the control's.
BARE = "bare"
BARE_SOURCE = "def run(f, n):\n    x = 0\n    for _ in range(n):\n" + "        x = x ^ 1\n" * UNROLL


def bare_loop():
    namespace: dict = {}
    exec(compile(BARE_SOURCE, "<bare>", "exec"), namespace)
    return namespace["run"]


def load_average() -> list[float]:
    with open("/proc/loadavg") as stat:
        return [float(field) for field in stat.read().split()[:3]]


def timed(workload: str, f, iterations: int, threads: int) -> tuple[float, float]:
    """Seconds from the first of `threads` threads, released together, starting
    its calls to the last one ending them, and the CPU seconds they took in
    all. Each thread reads the clocks itself, just around its calls: the
    thread that released them may be descheduled for longer than they take.

    Each thread compiles a loop of its own, so that the constants of its calls
    (the tuple of keyword names, W) are its own too: the interpreter leaves
    the constants of code compiled at run time mortal, and one loop run by
    every thread would have all of them write those counts on every call,
    for every peer alike."""
    start = threading.Barrier(threads)
    spans: list[tuple[float, float, float]] = []

    def body():
        run = bare_loop() if workload == BARE else loop(workload)
        start.wait()
        began, cpu = time.perf_counter(), time.thread_time()
        run(f, iterations)
        spans.append((began, time.perf_counter(), time.thread_time() - cpu))

    workers = [threading.Thread(target=body) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    if len(spans) != threads:
        raise SystemExit("threadtime: a thread failed")
    wall = max(end for _, end, _ in spans) - min(began for began, _, _ in spans)
    return wall, sum(cpu for _, _, cpu in spans)


def main() -> None:
    rounds, iterations = int(sys.argv[2]), int(sys.argv[3])
    peers = sys.argv[4:]
    functions = {peer: function(peer) for peer in peers}
    functions[BARE] = None
    if getattr(sys, "_is_gil_enabled", lambda: True)():
        raise SystemExit("threadtime: the GIL is on; the calls cannot run at once")
    # The peers of one workload and thread count side by side, so that they
    # meet the same load; rotating by whole groups keeps them so.
    cells = [(p, w, n) for w in WORKLOADS for n in THREADS for p in peers]
    cells += [(BARE, BARE, n) for n in THREADS]
    # Warm-up: specialisation, caches, and the first extra thread, on which
    # the interpreter changes how it counts some objects' references.
    for peer, workload, threads in cells:
        timed(workload, functions[peer], max(1, iterations // 10), threads)
    before = load_average()
    best = {cell: float("inf") for cell in cells}
    best_cpu = {cell: float("inf") for cell in cells}
    for r in range(rounds):
        shift = r * 3 * len(peers) % len(cells)
        for cell in cells[shift:] + cells[:shift]:
            peer, workload, threads = cell
            wall, cpu = timed(workload, functions[peer], iterations, threads)
            best[cell] = min(best[cell], wall)
            best_cpu[cell] = min(best_cpu[cell], cpu)
    result = {
        "calls_per_thread": UNROLL * iterations,
        "rounds": rounds,
        "load_before": before,
        "load_after": load_average(),
        "seconds": {
            peer: {w: {str(n): best[(peer, w, n)] for n in THREADS} for w in WORKLOADS}
            for peer in peers
        },
        "bare_seconds": {str(n): best[(BARE, BARE, n)] for n in THREADS},
        "cpu_seconds": {
            peer: {w: {str(n): best_cpu[(peer, w, n)] for n in THREADS} for w in WORKLOADS}
            for peer in peers
        },
    }
    print(json.dumps(result))


if __name__ == "__main__":
    main()
