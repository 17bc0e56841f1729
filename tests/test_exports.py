"""What the shared object shows the dynamic linker: its exported symbols and
the libraries it needs.
"""

from __future__ import annotations

import os
import shutil
import subprocess

import pytest


def binutil(name: str) -> str:
    path = shutil.which(name)
    if path is None:
        if os.environ.get("KIV_TEST_ALL"):
            pytest.fail(f"{name} is required when KIV_TEST_ALL is set")
        pytest.skip(f"{name} (binutils) is not installed")
    return path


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


def test_needs_only_the_c_library_and_the_loader(module_path):
    """No libpython, no shared C++ runtime, and no libpthread or libdl: each
    library more is mapped and searched at every import."""
    output = run(binutil("readelf"), "-d", module_path)
    needed = [
        line.split("[", 1)[1].rstrip("]").strip()
        for line in output.splitlines()
        if "(NEEDED)" in line
    ]
    assert "libc.so.6" in needed, output
    others = [
        n
        for n in needed
        if n != "libc.so.6" and not n.startswith("ld-linux") and not n.startswith(SANITIZERS)
    ]
    assert others == [], output
