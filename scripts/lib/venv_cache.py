"""A virtual environment that is made once and then reused: run by the
interpreter it is to be of, where that interpreter lives (the host, or a root
through scripts/in-root), so that the stamp reads the real base.

    PYTHON scripts/lib/venv_cache.py VENV [VENV-ARGS...] -- PIP-ARGS...

VENV-ARGS go to `python -m venv` (e.g. --system-site-packages), PIP-ARGS to
`pip install` (packages, -r FILE). VENV is kept while its stamp matches: the
base interpreter's path and version, the venv arguments, and the pip
arguments, each one that names a file (a requirements file, a wheel) by its
content.
Otherwise it is made anew, quietly and without reading standard input; the
stamp is written last, so an interrupted install is redone. Checkouts and
jobs that share VENV take turns: the check and any remaking hold VENV.venv-lock.
Nothing goes to standard output, which callers keep for their own result.
"""

import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
from typing import Sequence

STAMP = ".kiv-stamp"


def stamp_of(venv_args: Sequence[str], pip_args: Sequence[str]) -> str:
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
    return json.dumps({"python": sys.executable, "version": sys.version, "venv": list(venv_args),
                       "pip": pip}, indent=1, sort_keys=True)


def ensure(venv: str, venv_args: Sequence[str], pip_args: Sequence[str]) -> bool:
    """Makes VENV of this interpreter unless its stamp already matches."""
    want = stamp_of(venv_args, pip_args)
    python = os.path.join(venv, "bin", "python")
    try:
        with open(os.path.join(venv, STAMP)) as f:
            if f.read() == want and os.path.exists(python):
                return True
    except OSError:
        pass
    print(f"venv_cache: making {venv} (pip install {' '.join(pip_args)})", file=sys.stderr, flush=True)
    if os.path.lexists(venv):
        shutil.rmtree(venv)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": sys.stderr.fileno()}
    pip = [python, "-m", "pip", "install", "-q", "--disable-pip-version-check", "--no-input", *pip_args]
    if (subprocess.run([sys.executable, "-m", "venv", *venv_args, venv], **quiet).returncode != 0
            or subprocess.run(pip, **quiet).returncode != 0):
        return False
    with open(os.path.join(venv, STAMP), "w") as f:
        f.write(want)
    return True


def ensure_locked(venv: str, venv_args: Sequence[str], pip_args: Sequence[str]) -> bool:
    os.makedirs(os.path.dirname(os.path.abspath(venv)), exist_ok=True)
    with open(venv + ".venv-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return ensure(venv, venv_args, pip_args)


def main(argv: Sequence[str]) -> int:
    if len(argv) < 2 or "--" not in argv[2:]:
        print(f"usage: {argv[0] if argv else 'venv_cache.py'} VENV [VENV-ARGS...] -- PIP-ARGS...",
              file=sys.stderr)
        return 2
    split = argv.index("--", 2)
    return 0 if ensure_locked(argv[1], argv[2:split], argv[split + 1:]) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
