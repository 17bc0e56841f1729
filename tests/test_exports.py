"""What the shared object shows the dynamic linker: its exported symbols and
the libraries it needs.
"""

from __future__ import annotations

import re
import subprocess
import sys

from harness import binutil


def run(*command: str) -> str:
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def test_exports_only_the_two_entry_points(module_path):
    output = run(binutil("nm"), "-D", "--defined-only", module_path)
    # Each line: address, type, name (a versioned name carries "@").
    symbols = sorted(line.split()[-1] for line in output.splitlines() if line.strip())
    assert symbols == ["PyInit_homology", "PyInit_kiv"]
    types = {line.split()[-1]: line.split()[-2] for line in output.splitlines() if line.strip()}
    assert types == {"PyInit_homology": "T", "PyInit_kiv": "T"}


# The runtimes a sanitizer build of the module needs besides.
SANITIZERS = ("libasan.", "libubsan.", "libtsan.")


def c_library_names() -> tuple[set[str], tuple[str, ...]]:
    """The names the module may give the C library, and the prefixes of its
    loader's, on the C library this interpreter runs on: glibc's sonames, or
    musl's. musl's loader takes any libc.* as itself: a wheel names it
    libc.musl-ARCH.so.1 (ARCH as Alpine spells it), a build against musl's own
    files libc.so."""
    headers = run(binutil("readelf"), "-l", sys.executable)
    match = re.search(r"program interpreter: .*/ld-musl-([^/.]+)\.so\.1\]", headers)
    if match is None:
        return {"libc.so.6"}, ("ld-linux",)
    arch = {"i386": "x86"}.get(match.group(1), match.group(1))
    return {f"libc.musl-{arch}.so.1", "libc.so"}, ()


def test_needs_only_the_c_library_and_the_loader(module_path):
    """No libpython, no shared C++ runtime, and no libpthread or libdl: each
    library more is mapped and searched at every import."""
    output = run(binutil("readelf"), "-d", module_path)
    needed = [
        line.split("[", 1)[1].rstrip("]").strip()
        for line in output.splitlines()
        if "(NEEDED)" in line
    ]
    libc, loaders = c_library_names()
    assert len([n for n in needed if n in libc]) == 1, (libc, output)
    others = [
        n
        for n in needed
        if n not in libc and not n.startswith(loaders) and not n.startswith(SANITIZERS)
    ]
    assert others == [], output


# The C library's standard streams and the functions that write to one.
STREAM_NAMES = frozenset(
    "stdout stderr fprintf vfprintf printf vprintf __fprintf_chk __vfprintf_chk fputs puts"
    " fputc putc putchar _IO_putc fwrite fflush fputs_unlocked fwrite_unlocked perror".split()
)


def test_imports_no_stream_of_the_c_library(module_path):
    """The C++ runtime's messages before an abort go through the module's own
    hidden stdio, which writes to descriptor 2 and stands in a stderr that is
    never read: a stream function bound to the C library's beside it would be
    handed that stand-in. And each import is one more symbol bound at every
    import."""
    output = run(binutil("nm"), "-D", "--undefined-only", module_path)
    imported = {line.split()[-1].split("@")[0] for line in output.splitlines() if line.strip()}
    assert sorted(imported & STREAM_NAMES) == []
