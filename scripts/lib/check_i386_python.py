"""Run by the launcher that scripts/setup-i386 builds: fails unless it is a
32-bit x86 CPython whose standard library (C extension modules included) and
Debian's pytest and hypothesis load; prints its version, extension suffix and
pytest's version."""

import struct
import sys
import sysconfig

assert struct.calcsize("P") == 4, struct.calcsize("P")
assert sys.maxsize == 2**31 - 1, sys.maxsize
assert sys.implementation.name == "cpython"
suffix = sysconfig.get_config_var("EXT_SUFFIX")
assert "i386" in suffix, suffix
import ctypes  # noqa: F401,E402
import decimal  # noqa: F401,E402
import json  # noqa: F401,E402
import sqlite3  # noqa: F401,E402
import ssl  # noqa: F401,E402

import hypothesis  # noqa: F401,E402
import pytest  # noqa: E402

print(sys.version.split()[0], suffix, "pytest", pytest.__version__)
