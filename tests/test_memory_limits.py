"""Texts larger than the memory left: the call raises, the process goes on.

Each case runs in a fresh interpreter whose address space is capped a little
above what it uses once the large text exists (resource.setrlimit), so that
the module's error path meets the limit. With room for the message the call
raises the TypeError it would raise for a short text; without, MemoryError.
Either way the process survives, the memory comes back, and a later call
works. The same holds on a 32-bit word. Where the cap does not take (an
emulator such as qemu-user accepts setrlimit and ignores it), each case is
skipped and says so: nothing was measured there.
"""

from __future__ import annotations

import json
import os
import sys
import sysconfig

import pytest

pytestmark = [
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status"),
    # A free-threaded interpreter's allocator reserves address space ahead
    # (x86_64) and keeps what it freed (i386): neither a cap on the address
    # space nor its size follows the module's allocations there.
    pytest.mark.skipif(
        bool(sysconfig.get_config_var("Py_GIL_DISABLED")),
        reason="the free-threaded allocator's address space does not follow allocations",
    ),
    # A sanitizer runtime reserves its shadow memory up front, far past any cap.
    pytest.mark.skipif(
        "asan" in os.environ.get("LD_PRELOAD", "") or "ASAN_OPTIONS" in os.environ,
        reason="address-space limits and a sanitizer runtime do not mix",
    ),
]

MIB = 1 << 20
SIZE = 64 * MIB

# Made before the cap: `text`, and what the action needs besides it.
SETUP = """
import gc, json, resource, sys
import kiv
from helpers import Index, throw
f = kiv.submodule.betti_numbers

def vm_size():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

text = "x" * {size}
"""

# The cap, the call, then, without the cap, what it raised and what is left
# once its exception is gone.
MEASURE = """
expected = {expected}
before = vm_size()
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
cap = before + {headroom}
resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
# The cap must have taken: read back, and an allocation of the whole cap
# cannot fit beside what the process already holds. (qemu-user accepts the
# call and ignores it.)
untaken = None
if resource.getrlimit(resource.RLIMIT_AS)[0] != cap:
    untaken = "reads back as " + str(resource.getrlimit(resource.RLIMIT_AS)[0])
else:
    try:
        probe = bytearray(cap)
    except MemoryError:
        pass
    else:
        del probe
        untaken = "an allocation of the whole cap succeeded under it"
if untaken is not None:
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print(json.dumps({{"untaken": untaken}}))
    sys.exit(0)
try:
    {action}
except BaseException as caught:
    error = caught
else:
    error = None
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
outcome = type(error).__name__ if error is not None else "returned"
exact = str(error) == expected if outcome == "TypeError" else None
del error, expected
# A collecting interpreter frees what the call dropped only when it collects.
gc.collect()
kept = vm_size() - before
print(json.dumps({{"outcome": outcome, "exact": exact, "kept": kept, "later": f(2, 3)}}))
"""

ACTIONS = [
    pytest.param(
        "f(1, 2, **{text: 3})",
        "'betti_numbers() got an unexpected keyword argument \\'' + text + '\\''",
        id="keyword-name",
    ),
    pytest.param(
        "f(Index(lambda: throw(TypeError(text))), 1)",
        "\"argument 'a': \" + text",
        id="type-error-message",
    ),
]

HEADROOMS = [
    # Room for the message, then none for it.
    pytest.param(200 * MIB, {"TypeError"}, id="room"),
    pytest.param(96 * MIB, {"TypeError", "MemoryError"}, id="tight"),
    pytest.param(16 * MIB, {"MemoryError"}, id="none"),
]


@pytest.mark.parametrize("headroom, outcomes", HEADROOMS)
@pytest.mark.parametrize("action, expected", ACTIONS)
def test_large_text_raises_and_the_process_goes_on(
    run_python, action, expected, headroom, outcomes
):
    code = SETUP.format(size=SIZE) + MEASURE.format(
        headroom=headroom, action=action, expected=expected
    )
    proc = run_python(code, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    assert proc.stderr == ""
    shown = json.loads(proc.stdout.strip().splitlines()[-1])
    if "untaken" in shown:
        pytest.skip(f"the address-space cap did not take here: {shown['untaken']}")
    assert shown["outcome"] in outcomes, shown
    if shown["outcome"] == "TypeError":
        assert shown["exact"] is True
    # No copy of the text outlives the call.
    assert shown["kept"] < SIZE // 4, shown
    assert shown["later"] == "5"
