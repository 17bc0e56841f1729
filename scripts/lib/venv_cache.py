"""A virtual environment that is made once and then reused: run by the
interpreter it is to be of, where that interpreter lives (the host, or a root
through scripts/in-root), so that the stamp reads the real base.

    PYTHON scripts/lib/venv_cache.py VENV [VENV-ARGS...] -- PIP-ARGS...
    HOST-PYTHON scripts/lib/venv_cache.py --foreign PLACE PLATFORM PYTHON VENV [VENV-ARGS...] -- PIP-ARGS...

VENV-ARGS go to `python -m venv` (e.g. --system-site-packages), PIP-ARGS to
`pip install` (packages, -r FILE). VENV is kept while its stamp matches: the
base interpreter's path and version, the venv arguments, and the pip
arguments, each one that names a file (a requirements file, a wheel) by its
content.
Otherwise it is made anew, quietly and without reading standard input; the
stamp is written last, so an interrupted install is redone. Checkouts and
jobs that share VENV take turns: the check and any remaking hold VENV.venv-lock.
Nothing goes to standard output, which callers keep for their own result.

With --foreign, PYTHON is an interpreter in the root PLACE (SUITE-ARCH of
scripts/setup-root) that the host runs only under emulation, where pip is
slow: there only VENV is made, without pip, and
HOST-PYTHON's pip fills its site-packages natively with the wheels of
PLATFORM (e.g. manylinux2014_aarch64) for PYTHON's version and ABI (binary
ones only, uncompiled), pip among them when PIP-ARGS name it. VENV's path
must be the same on the host and in the root (in-root mounts KIV_VENVS so).
"""

import fcntl
import hashlib
import importlib.metadata
import json
import os
import shutil
import subprocess
import sys
from typing import Any, Optional, Sequence

STAMP = ".kiv-stamp"
IN_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "in-root")

# What a foreign interpreter says of itself: the stamp's path and version, the
# wheel tags pip is to pick for it, and the values of the requirement markers
# (as packaging's default_environment works them out).
DESCRIBE = r"""
import json, os, platform, sys, sysconfig
v = sys.implementation.version
iv = "%d.%d.%d" % v[:3] + ("" if v.releaselevel == "final" else v.releaselevel[0] + str(v.serial))
print(json.dumps({
    "python": sys.executable, "version": sys.version,
    "implementation": sys.implementation.name,
    "python_version": "%d.%d" % sys.version_info[:2],
    "abi": "cp" + sysconfig.get_config_var("SOABI").split("-")[1],
    "markers": {
        "implementation_name": sys.implementation.name, "implementation_version": iv,
        "os_name": os.name, "platform_machine": platform.machine(),
        "platform_release": platform.release(), "platform_system": platform.system(),
        "platform_version": platform.version(), "python_full_version": platform.python_version(),
        "platform_python_implementation": platform.python_implementation(),
        "python_version": ".".join(platform.python_version_tuple()[:2]), "sys_platform": sys.platform,
    },
}))
"""

# pip evaluates the markers of requirements (python_version < "3.11" and the
# like) for the interpreter running it, --python-version notwithstanding: it
# runs here with the foreign interpreter's values instead.
PIP_FOR = r"""
import json, sys
from pip._vendor.packaging import markers
values = json.loads(sys.argv.pop(1))
markers.default_environment = lambda: dict(values)
from pip._internal.cli.main import main
sys.exit(main())
"""

SITE = 'import sysconfig; print(sysconfig.get_paths()["purelib"])'


def stamp_of(base: Any, venv_args: Sequence[str], pip_args: Sequence[str]) -> str:
    # A file is named by its content, not its path, so that checkouts at
    # other paths with the same requirements share VENV rather than remaking
    # it under each other.
    pip = []
    for arg in pip_args:
        if os.path.isfile(arg):
            with open(arg, "rb") as f:
                pip.append("sha256:" + hashlib.sha256(f.read()).hexdigest())
        else:
            pip.append(arg)
    return json.dumps({**base, "venv": list(venv_args), "pip": pip}, indent=1, sort_keys=True)


class Foreign:
    """An interpreter in a root, run through scripts/in-root."""

    def __init__(self, place: str, platform: str, python: str) -> None:
        self.place, self.platform, self.python = place, platform, python

    def run(self, *argv: str, **kwargs: Any) -> "subprocess.CompletedProcess[str]":
        return subprocess.run([IN_ROOT, self.place, *argv], stdin=subprocess.DEVNULL, text=True, **kwargs)

    def describe(self) -> Optional[Any]:
        out = self.run(self.python, "-c", DESCRIBE, stdout=subprocess.PIPE)
        return json.loads(out.stdout) if out.returncode == 0 else None


def make_foreign(foreign: Foreign, info: Any, venv: str, venv_args: Sequence[str],
                 pip_args: Sequence[str]) -> bool:
    quiet = {"stdout": sys.stderr.fileno()}
    if foreign.run(foreign.python, "-m", "venv", "--without-pip", *venv_args, venv, **quiet).returncode != 0:
        return False
    site = foreign.run(os.path.join(venv, "bin", "python"), "-c", SITE, stdout=subprocess.PIPE)
    if site.returncode != 0 or not site.stdout.strip():
        return False
    target = site.stdout.strip()
    pip = [sys.executable, "-c", PIP_FOR, json.dumps(info["markers"]), "install", "-q",
           "--disable-pip-version-check", "--no-input", "--target", target, "--platform", foreign.platform,
           "--implementation", "cp" if info["implementation"] == "cpython" else info["implementation"],
           "--python-version", info["python_version"], "--abi", info["abi"], "--only-binary=:all:",
           "--no-compile", *pip_args]
    if subprocess.run(pip, stdin=subprocess.DEVNULL, **quiet).returncode != 0:
        return False
    # Console scripts that name the host's interpreter; the tools are run
    # with `python -m`.
    shutil.rmtree(os.path.join(target, "bin"), ignore_errors=True)
    return True


def ensure(venv: str, venv_args: Sequence[str], pip_args: Sequence[str], foreign: Optional[Foreign] = None) -> bool:
    """Makes VENV of this interpreter (or of FOREIGN) unless its stamp already matches."""
    info = None
    if foreign is None:
        base: Any = {"python": sys.executable, "version": sys.version}
    else:
        info = foreign.describe()
        if info is None:
            print(f"venv_cache: {foreign.python} in {foreign.place} did not run", file=sys.stderr, flush=True)
            return False
        # What the host's pip picks depends on its release too.
        base = {"python": info["python"], "version": info["version"], "platform": foreign.platform,
                "installed by": "pip " + importlib.metadata.version("pip")}
    want = stamp_of(base, venv_args, pip_args)
    python = os.path.join(venv, "bin", "python")
    try:
        with open(os.path.join(venv, STAMP)) as f:
            # A foreign VENV's python links to a path of the root.
            if f.read() == want and (os.path.exists(python) if foreign is None else os.path.lexists(python)):
                return True
    except OSError:
        pass
    print(f"venv_cache: making {venv} (pip install {' '.join(pip_args)})", file=sys.stderr, flush=True)
    if os.path.lexists(venv):
        shutil.rmtree(venv)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": sys.stderr.fileno()}
    if foreign is not None:
        if not make_foreign(foreign, info, venv, venv_args, pip_args):
            return False
    else:
        pip = [python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-input", *pip_args]
        if (subprocess.run([sys.executable, "-m", "venv", *venv_args, venv], **quiet).returncode != 0
                or subprocess.run(pip, **quiet).returncode != 0):
            return False
    with open(os.path.join(venv, STAMP), "w") as f:
        f.write(want)
    return True


def ensure_locked(venv: str, venv_args: Sequence[str], pip_args: Sequence[str],
                  foreign: Optional[Foreign] = None) -> bool:
    os.makedirs(os.path.dirname(os.path.abspath(venv)), exist_ok=True)
    with open(venv + ".venv-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return ensure(venv, venv_args, pip_args, foreign)


def main(argv: Sequence[str]) -> int:
    prog = argv[0] if argv else "venv_cache.py"
    args = list(argv[1:])
    foreign = None
    if args[:1] == ["--foreign"]:
        if len(args) < 4:
            args = []
        else:
            foreign = Foreign(args[1], args[2], args[3])
            args = args[4:]
    if len(args) < 1 or "--" not in args[1:]:
        print(f"usage: {prog} [--foreign PLACE PLATFORM PYTHON] VENV [VENV-ARGS...] -- PIP-ARGS...",
              file=sys.stderr)
        return 2
    split = args.index("--", 1)
    return 0 if ensure_locked(args[0], args[1:split], args[split + 1:], foreign) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
