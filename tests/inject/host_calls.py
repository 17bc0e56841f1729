"""The host functions the module's objects call, for the injection build.

    host_calls.py flags --readelf READELF --output FILE OBJECT...
        Writes FILE, a compiler response file holding one -Wl,--wrap=NAME per
        host function that the objects call, so that every such call reaches
        the wrapper of that name in inject.cpp.
    host_calls.py check --nm NM MODULE
        Fails, and removes MODULE, when the linked module still needs a
        __wrap_ symbol: the objects call a host function that inject.cpp has
        no wrapper for.

A call is told from a data reference by its relocation: calls go through the
PLT (R_X86_64_PLT32, R_386_PLT32 in objects; *_JUMP_SLOT in a linked module),
while PyExc_TypeError and the type objects are read through the GOT.
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys

# Refcounting helpers that the headers' inline Py_INCREF/Py_DECREF call (the
# last three: a free-threaded build's, for references shared between
# threads). They return nothing and cannot fail, and wrapping them would only
# count every reference the module drops.
REFCOUNT_HELPERS = frozenset(
    {
        "_Py_Dealloc",
        "_PyPy_Dealloc",
        "_Py_NegativeRefcount",
        "_Py_INCREF_IncRefTotal",
        "_Py_DECREF_DecRefTotal",
        "_Py_IncRef",
        "_Py_DecRef",
        "Py_IncRef",
        "Py_DecRef",
        "_Py_DecRefShared",
        "_Py_DecRefSharedDebug",
        "_Py_MergeZeroLocalRefcount",
    }
)

# C library functions wrapped as well: the writes of the fault reports.
C_LIBRARY_CALLS = frozenset({"write"})

_RELOCATION = re.compile(r"^\s*[0-9a-fA-F]+\s+[0-9a-fA-F]+\s+(R_\w+)\s+[0-9a-fA-F]+\s+([\w.@]+)")
_HOST_NAME = re.compile(r"^_?Py\w*$")


def api_name(symbol: str) -> str:
    """The C API's spelling of a host symbol: PyPy exports PyX as PyPyX."""
    return re.sub(r"^(_?)PyPy", r"\1Py", symbol)


def called_functions(readelf: str, files: list[str]) -> set[str]:
    """Host functions (and C_LIBRARY_CALLS) called through the PLT by the given
    ELF files."""
    called: set[str] = set()
    for path in files:
        out = subprocess.run(
            [readelf, "--wide", "--relocs", path], check=True, capture_output=True, text=True
        ).stdout
        for line in out.splitlines():
            match = _RELOCATION.match(line)
            if not match:
                continue
            kind, name = match.groups()
            name = name.split("@", 1)[0]
            wrapped = _HOST_NAME.match(name) or name in C_LIBRARY_CALLS
            if ("PLT" in kind or "JUMP_SLOT" in kind) and wrapped:
                called.add(name)
    return called - REFCOUNT_HELPERS


def _flags(args: argparse.Namespace) -> int:
    called = called_functions(args.readelf, args.objects)
    if not called:
        # Objects without PLT relocations (LTO, -fno-plt) would leave every
        # call unwrapped and the injection build silently inert.
        print(f"{sys.argv[0]}: found no host function calls in {args.objects}", file=sys.stderr)
        return 1
    text = "".join(f"-Wl,--wrap={name}\n" for name in sorted(called))
    try:
        with open(args.output, encoding="ascii") as existing:
            if existing.read() == text:
                return 0  # unchanged: keep the timestamp, skip the relink
    except FileNotFoundError:
        pass
    with open(args.output, "w", encoding="ascii") as out:
        out.write(text)
    return 0


def _check(args: argparse.Namespace) -> int:
    out = subprocess.run(
        [args.nm, "--dynamic", "--undefined-only", args.module],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    missing = sorted(
        line.split()[-1][len("__wrap_") :]
        for line in out.splitlines()
        if line.split() and line.split()[-1].startswith("__wrap_")
    )
    if not missing:
        return 0
    os.remove(args.module)
    print(
        f"{sys.argv[0]}: the module calls host functions that tests/inject/inject.cpp does not "
        f"wrap: {', '.join(missing)}. Add a wrapper for each.",
        file=sys.stderr,
    )
    return 1


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    flags = sub.add_parser("flags")
    flags.add_argument("--readelf", required=True)
    flags.add_argument("--output", required=True)
    flags.add_argument("objects", nargs="+")
    flags.set_defaults(run=_flags)
    check = sub.add_parser("check")
    check.add_argument("--nm", required=True)
    check.add_argument("module")
    check.set_defaults(run=_check)
    args = parser.parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
