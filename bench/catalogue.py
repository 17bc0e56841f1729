"""The peers and the workloads, shared by every script of the benchmark.

Imported both by the harness and, inside the interpreter being measured, by
the scripts that check and time the peers; it needs nothing but the standard
library.
"""

from __future__ import annotations

import importlib
import struct

WORD_BITS = struct.calcsize("P") * 8
WORD_MAX = 2**WORD_BITS - 1

# (key, label, module to import). The key names the peer in files and JSON.
PEERS = [
    ("floor", "floor (ignores its arguments)", "bench_floor"),
    # kiv's own algorithm in plain C: what kiv's calls are held to.
    ("plain", "kiv's algorithm in plain C", "bench_plain"),
    ("capi", "hand-written C fastcall", "bench_capi"),
    ("samework", "hand-written C fastcall with kiv's import work", "bench_samework"),
    ("classic", "classic C (PyArg_ParseTupleAndKeywords)", "bench_classic"),
    ("cython", "Cython", "bench_cython"),
    ("pybind11", "pybind11", "bench_pybind11"),
    ("nanobind", "nanobind", "bench_nanobind"),
    ("python", "pure Python", "bench_python"),
    ("kiv", "kiv (module under test)", "kiv"),
    # The same sources built as the wheels are (zig's toolchain, its static
    # C++ runtime, glibc 2.17). Its object has kiv's name too, so it sits in a
    # folder of its own that is otherwise the same as the others'.
    ("portable", "kiv (portable)", "kiv"),
]
PEER_KEYS = [key for key, _, _ in PEERS]
LABELS = {key: label for key, label, _ in PEERS}
MODULES = {key: module for key, _, module in PEERS}

# Calls per loop iteration: enough that the loop's own bookkeeping is a small
# share of each call.
UNROLL = 10

# (key, label, statement making one call). The error call is caught where it
# is made, as a caller who expects it would.
WORKLOADS = [
    ("positional", "f(2, 3)", "f(2, 3)"),
    ("keywords", "f(a=2, b=3)", "f(a=2, b=3)"),
    ("top", "f(W-1, W-1)", f"f({WORD_MAX - 1}, {WORD_MAX - 1})"),
    ("allones", "f(W, W)", f"f({WORD_MAX}, {WORD_MAX})"),
    ("error", 'f(1, "x")', 'try:\n    f(1, "x")\nexcept TypeError:\n    pass'),
    # OverflowError from most peers; the binding tools refuse a negative
    # value with TypeError.
    ("negative", "f(-1, 1)", "try:\n    f(-1, 1)\nexcept (OverflowError, TypeError):\n    pass"),
]
WORKLOAD_KEYS = [key for key, _, _ in WORKLOADS]
WORKLOAD_LABELS = {key: label for key, label, _ in WORKLOADS}


def function(key: str):
    """The betti_numbers of peer `key` (its module must be on sys.path)."""
    module = importlib.import_module(MODULES[key])
    if key in ("kiv", "portable", "samework"):
        return module.submodule.betti_numbers
    return module.betti_numbers


def loop(workload: str):
    """A function run(f, n) that makes UNROLL * n calls of `workload`."""
    statement = dict((k, s) for k, _, s in WORKLOADS)[workload]
    body = "\n".join(statement for _ in range(UNROLL))
    indented = "\n".join("        " + line for line in body.splitlines())
    source = f"def run(f, n):\n    for _ in range(n):\n{indented}\n"
    namespace: dict = {}
    exec(compile(source, f"<{workload}>", "exec"), namespace)
    return namespace["run"]
