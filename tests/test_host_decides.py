"""Where the interpreter, not the extension, decides what a caller sees.

Each scenario runs in a fresh interpreter twice: against kiv, and against
tests/native/host_peer.c, the smallest extension that makes the same host
calls, built here for the running interpreter. Both must show the outcome the
table gives for this interpreter: where PyPy's differs from CPython's, the
peer proves that no extension can make it CPython's.
"""

from __future__ import annotations

import json
import os
import platform
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import sysconfig
import textwrap

import pytest

from harness import TESTS_DIR

FETCH_FAILED = "The function PyErr_Fetch was not supposed to fail"

# What a scenario starts with: its subject loaded under its first name, and
# the subject's counterparts of the operations the scenarios use.
PRELUDE = """
import json, resource, sys, types
from helpers import load

# A scenario that dies leaves no core file.
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
SUBJECT, PATH = {subject!r}, {path!r}
NAMES = ("kiv", "homology") if SUBJECT == "kiv" else ("host_peer", "host_peer_twin")
REFUSAL = NAMES[0] + " modules may only be initialized once per interpreter process"
first = load(NAMES[0], PATH)
if SUBJECT == "kiv":
    function = first.submodule.betti_numbers
    FUNCTIONS = [function]
    compose = lambda: function(1, 2, 3)
    read = lambda value: function(value, 0)
else:
    # One function from the module's method table, one made by PyCMethod_New.
    FUNCTIONS = [first.table, first.restore]
    compose = first.restore
    read = first.to_unsigned

def raised(action):
    try:
        action()
    except Exception as error:
        text = str(error)
        return [type(error).__name__, "the refusal" if text == REFUSAL else text]
    return None
"""


def printed(cpython, pypy) -> dict:
    """The expected outcome on each interpreter of a scenario that prints one value."""
    return {host: (0, value, False) for host, value in (("cpython", cpython), ("pypy", pypy))}


def overflow_texts(negative: str, large: str) -> list:
    return [["OverflowError", negative]] * 2 + [["OverflowError", large]] * 2


SCENARIOS = [
    pytest.param(
        """
        handled = KeyError("being handled")
        try:
            raise handled
        except KeyError:
            try:
                compose()
            except TypeError as composed:
                error = composed
        print(json.dumps(error.__context__ is handled))
        """,
        # Raised with PyErr_Restore, which attaches no context on CPython.
        printed(cpython=False, pypy=True),
        id="composed-error-in-except-gets-context",
    ),
    pytest.param(
        """
        print(json.dumps(sorted({
            (hasattr(f, "__self__"), isinstance(f, types.BuiltinFunctionType)) for f in FUNCTIONS
        })))
        """,
        # PyPy 8 binds them, but to its own function type still.
        {**printed(cpython=[[True, True]], pypy=[[False, False]]), "pypy8": (0, [[True, False]], False)},
        id="function-has-no-self-and-is-no-builtin",
    ),
    pytest.param(
        """
        second = load(NAMES[1], PATH)
        print(json.dumps([
            NAMES.index(second.__name__),
            second is first,
            all(vars(second).get(k) is v for k, v in vars(first).items() if not k.startswith("__")),
        ]))
        """,
        # PyPy: a copy of the first module (its name, its very objects).
        printed(cpython=[1, False, False], pypy=[0, False, True]),
        id="second-name-gives-the-first-module",
    ),
    pytest.param(
        """
        del sys.modules[NAMES[0]]
        print(json.dumps(raised(lambda: load(NAMES[0], PATH))))
        """,
        printed(cpython=["ImportError", "the refusal"], pypy=None),
        id="init-not-run-again-after-removal",
    ),
    pytest.param(
        """
        class Recurse:
            def __index__(self):
                return read(Recurse())

        print(json.dumps(raised(lambda: read(Recurse()))[0]))
        """,
        # PyPy's PyErr_Fetch, called at the limit, aborts the process; kiv
        # leaves the RecursionError standing there rather than fetch it.
        {
            "cpython": (0, "RecursionError", False),
            "pypy": (-signal.SIGSEGV, None, True),
            "kiv on pypy": (0, "RecursionError", False),
        },
        id="fetch-at-the-recursion-limit-aborts",
    ),
    pytest.param(
        """
        import gc, weakref

        class Raising:
            # Its error's traceback leads back to it: a cycle for the collector.
            def __init__(self):
                self.error = ValueError("from __index__")

            def __index__(self):
                raise self.error

        argument = Raising()
        raised(lambda: read(argument))
        ref = weakref.ref(argument)
        del argument
        for _ in range(3):
            gc.collect()
        print(json.dumps(ref() is not None))
        """,
        # PyPy's PyErr_Fetch and PyErr_Restore keep the error's traceback, and
        # through its frames the argument, alive.
        printed(cpython=False, pypy=True),
        id="fetched-error-keeps-the-argument-alive",
    ),
    pytest.param(
        """
        print(json.dumps([raised(lambda: read(v)) for v in (-1, -2**70, 2**64, 2**100)]))
        """,
        printed(
            cpython=overflow_texts("can't convert negative int to unsigned", "int too big to convert"),
            pypy=overflow_texts("cannot convert negative integer to unsigned int", "integer too large"),
        ),
        id="overflow-texts-are-the-interpreters",
    ),
]


# zig's -target for the machine where the module is built with zig (KIV_ZIG),
# for the oldest glibc the module supports, as its toolchain files say.
ZIG_TARGETS = {"x86_64": "x86_64-linux-gnu.2.17", "i686": "x86-linux-gnu.2.17", "aarch64": "aarch64-linux-gnu.2.17"}


def c_compiler() -> list[str] | None:
    """The interpreter's own C compiler, else cc, c++ or the zig the module
    was built with, as an argv; None when there is none."""
    configured = shlex.split(sysconfig.get_config_var("CC") or "")
    # A 32-bit interpreter on a 64-bit machine, whose compiler makes 64-bit code.
    width = ["-m32"] if struct.calcsize("P") == 4 and platform.machine() == "x86_64" else []
    for argv in ([configured] if configured else []) + [["cc"], ["c++"]]:
        found = shutil.which(argv[0])
        if found:
            return [found, *argv[1:], *width]
    zig = os.environ.get("KIV_ZIG")
    if zig and os.path.exists(zig) and platform.machine() in ZIG_TARGETS:
        # zig searches no system folder, where Debian's pyconfig.h includes its
        # architecture's.
        system = sysconfig.get_config_var("INCLUDEDIR")
        return [zig, "cc", "-target", ZIG_TARGETS[platform.machine()], "-idirafter", system]
    return None


@pytest.fixture(scope="session")
def host_peer(tmp_path_factory) -> str:
    """The file of tests/native/host_peer.c built for this interpreter."""
    compiler = c_compiler()
    if compiler is None:
        pytest.skip("no C compiler (the interpreter's CC, cc, c++ or KIV_ZIG) to build the host peer with")
    target = tmp_path_factory.mktemp("host_peer") / ("host_peer" + sysconfig.get_config_var("EXT_SUFFIX"))
    include = sysconfig.get_paths()["include"]
    source = TESTS_DIR / "native" / "host_peer.c"
    argv = [*compiler, "-shared", "-fPIC", "-Werror=implicit-function-declaration", "-I", include]
    # The compiler is a tool here: under a preloaded sanitizer runtime (the
    # memory check) it would report leaks of its own.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    proc = subprocess.run([*argv, "-o", str(target), str(source)], capture_output=True, text=True, env=env)
    assert proc.returncode == 0, proc.stderr
    return str(target)


@pytest.mark.parametrize("scenario, expected", SCENARIOS)
def test_kiv_and_host_peer_alike(run_python, module_path, host_peer, scenario, expected):
    stderr = {}

    def observe(subject: str, path: str):
        proc = run_python(PRELUDE.format(subject=subject, path=path) + textwrap.dedent(scenario))
        stderr[subject] = proc.stderr
        # A process that died may have printed the interpreter's last words.
        lines = proc.stdout.splitlines() if proc.returncode == 0 else []
        # PyPy writes its fatal errors on standard output.
        return proc.returncode, json.loads(lines[-1]) if lines else None, FETCH_FAILED in proc.stdout

    seen = {"kiv": observe("kiv", module_path), "peer": observe("peer", host_peer)}
    host = sys.implementation.name
    if host == "pypy" and f"pypy{sys.pypy_version_info[0]}" in expected:
        host = f"pypy{sys.pypy_version_info[0]}"
    want = expected[host]
    assert seen == {"kiv": expected.get(f"kiv on {host}", want), "peer": want}, stderr
