"""The interpreter list of lib/interpreters.txt, read for the scripts.

Imported by lib/test_matrix.py; as a program, answers the shell scripts:

  interpreters.py wheels
      one line per wheel to build and per extra place to check one:
      `wheel TAG PLACE PYTHON [SETUP...]` or `check TAG PLACE PYTHON [SETUP...]`,
      PYTHON resolved (pyenv) or - (printed by SETUP, a script of scripts/
      and its arguments)
  interpreters.py root-packages SUITE ARCH
      the Debian packages of the interpreters that setup-root installs into
      the SUITE-ARCH root (python3.X or pypy3, each with -dev and -venv), one
      a line
  interpreters.py host-packages
      the same for the host's own interpreters (pypy3), one a line
  interpreters.py with-role ROLE
      `TAG PLACE` of each interpreter with ROLE (e.g. test, static), one a line
  interpreters.py test-tools TAG PLACE
      the pip arguments of the test tools for that interpreter, one a line

Exits with status 1, saying why, when the list cannot be read or a pyenv
CPython it names is missing.
"""

import dataclasses
import os
import re
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

LIST = Path(__file__).resolve().parent / "interpreters.txt"
ROLES = {"test", "wheel", "check", "static", "bench"}
REQUIREMENTS = LIST.parents[2] / "tests" / "requirements.txt"
# The suite's static checkers: installed for, and run under, the `static`
# interpreters only (stubtest comes with mypy).
STATIC_TOOLS = ("mypy", "pyright")
ROOT_ARCHES = {"amd64", "i386", "arm64"}


@dataclasses.dataclass(frozen=True)
class Interpreter:
    """One line of the list."""

    version: str  # 3.X, 3.Xt for a free-threaded build, or pp3.X for a PyPy
    arch: str  # the wheel's: x86_64, i686, aarch64
    libc: str  # glibc or musl
    place: str  # host, host-i386 or SUITE-ARCH
    python: str  # pyenv, a path, a name in a root's /usr/bin, or -
    roles: Tuple[str, ...]
    setup: Tuple[str, ...] = ()  # a script of scripts/ and its arguments
    toolchain: Optional[str] = None  # test-all's toolchain file of scripts/

    @property
    def root(self) -> Optional[Tuple[str, str]]:
        """(SUITE, ARCH) of a Debian root, or None on the host."""
        if self.place in ("host", "host-i386"):
            return None
        suite, _, arch = self.place.partition("-")
        return suite, arch

    @property
    def pypy(self) -> bool:
        return self.version.startswith("pp")

    @property
    def wheel_tag(self) -> str:
        """The tag build-wheels names the wheel by, e.g. cp313t-i686 or pp39-x86_64."""
        suffix = "" if self.libc == "glibc" else f"-{self.libc}"
        implementation = "" if self.pypy else "cp"
        return f"{implementation}{self.version.replace('.', '')}-{self.arch}{suffix}"

    @property
    def check_id(self) -> str:
        """TAG@PLACE, as build-wheels names a check, e.g. cp313t-i686@trixie-i386."""
        return f"{self.wheel_tag}@{self.place}"

    @property
    def tools_venv(self) -> str:
        """The name of the environment of test tools that test-all and
        build-wheels share for this interpreter (in the cache's venvs/)."""
        return f"tests-{self.wheel_tag}-{self.place}"

    @property
    def debian_packages(self) -> Tuple[str, ...]:
        """The Debian packages of a root's own interpreter, which setup-root
        installs, or of the host's PyPy, which the host's set-up installs:
        python3.X or pypy3, its headers and its venv."""
        name = self.python.removeprefix("/usr/bin/") if self.place == "host" and self.pypy else self.python
        if (self.root or self.place == "host") and re.fullmatch(r"python3\.\d+|pypy3", name):
            return (name, f"{name}-dev", f"{name}-venv")
        return ()


def parse(text: str, source: str = str(LIST)) -> List[Interpreter]:
    entries: List[Interpreter] = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        where = f"{source}:{number}"
        if len(line) < 6:
            raise ValueError(f"{where}: expected version arch libc place python roles")
        version, arch, libc, place, python, roles = line[:6]
        options: Dict[str, str] = {}
        for word in line[6:]:
            key, sep, value = word.partition("=")
            if not sep or key not in ("setup", "toolchain") or key in options:
                raise ValueError(f"{where}: unknown or repeated option {word!r}")
            options[key] = value
        role_set = tuple(roles.split(","))
        if not re.fullmatch(r"3\.\d+t?|pp3\.\d+", version):
            raise ValueError(f"{where}: version {version!r} is not 3.X, 3.Xt or pp3.X")
        if libc not in ("glibc", "musl"):
            raise ValueError(f"{where}: libc {libc!r} is not glibc or musl")
        if not set(role_set) <= ROLES:
            raise ValueError(f"{where}: roles {roles!r} are not among {sorted(ROLES)}")
        if place not in ("host", "host-i386") and place.partition("-")[2] not in ROOT_ARCHES:
            raise ValueError(f"{where}: place {place!r} is not host, host-i386 or SUITE-ARCH")
        setup = tuple(options["setup"].split(",")) if "setup" in options else ()
        if (python == "-") != bool(setup):
            raise ValueError(f"{where}: python is - exactly when a setup script builds it")
        entries.append(Interpreter(version, arch, libc, place, python, role_set, setup,
                                   options.get("toolchain")))
    return entries


def interpreters() -> List[Interpreter]:
    return parse(LIST.read_text(encoding="utf-8"))


def pyenv_root() -> Optional[Path]:
    try:
        out = subprocess.run(["pyenv", "root"], capture_output=True, text=True, check=True)
        return Path(out.stdout.strip())
    except (OSError, subprocess.CalledProcessError):
        pass
    if os.environ.get("PYENV_ROOT"):
        return Path(os.environ["PYENV_ROOT"])
    home = Path.home() / ".pyenv"
    return home if home.is_dir() else None


def version_key(name: str) -> List[int]:
    return [int(part) for part in re.findall(r"\d+", name)]


def pyenv_python(version: str) -> Optional[Path]:
    """bin/python3 of the newest pyenv CPython VERSION.* (not a virtualenv's link)."""
    root = pyenv_root()
    if not root or not (root / "versions").is_dir():
        return None
    found = [entry for entry in (root / "versions").iterdir()
             if re.fullmatch(re.escape(version) + r"\.\d+", entry.name)
             and not entry.is_symlink() and (entry / "bin" / "python3").exists()]
    if not found:
        return None
    return max(found, key=lambda entry: version_key(entry.name)) / "bin" / "python3"


def pyenv_missing(version: str) -> str:
    """Why the pyenv CPython VERSION is not here, and how to get it."""
    if pyenv_root() is None:
        return (f"no pyenv CPython {version}: pyenv is not installed"
                f" (https://github.com/pyenv/pyenv#installation), then `pyenv install {version}`")
    return f"no pyenv CPython {version} (`pyenv install {version}`)"


def root_packages(suite: str, arch: str, entries: Sequence[Interpreter]) -> List[str]:
    """The Debian packages of the interpreters of the SUITE-ARCH root that the
    test matrix and the wheels use (the benchmark asks setup-root for its own)."""
    found = (package for entry in entries if entry.root == (suite, arch)
             and set(entry.roles) - {"bench"} for package in entry.debian_packages)
    return sorted(set(found))


def host_packages(entries: Sequence[Interpreter]) -> List[str]:
    """The Debian packages of the host's interpreters that the test matrix
    and the wheels use."""
    found = (package for entry in entries if entry.place == "host"
             and set(entry.roles) - {"bench"} for package in entry.debian_packages)
    return sorted(set(found))


def with_role(role: str, entries: Sequence[Interpreter]) -> List[Interpreter]:
    return [entry for entry in entries if role in entry.roles]


def static_reason(entries: Sequence[Interpreter]) -> str:
    """Why the static checkers are left out elsewhere: where they run."""
    where = ", ".join(dict.fromkeys(entry.check_id for entry in with_role("static", entries)))
    return f"they run under {where}"


def is_static(tag: str, place: str, entries: Sequence[Interpreter]) -> bool:
    return any(entry.check_id == f"{tag}@{place}" for entry in with_role("static", entries))


def test_tools(static: bool) -> List[str]:
    """pip's arguments for an environment of the suite's tools: pip that has
    --python, then tests/requirements.txt's pins, without the static
    checkers unless STATIC."""
    pins = [line.split("#", 1)[0].strip() for line in REQUIREMENTS.read_text(encoding="utf-8").splitlines()]
    wanted = [pin for pin in pins if pin and (static or re.split(r"[=<>!~;\[ ]", pin)[0] not in STATIC_TOOLS)]
    return ["pip>=22.3", *wanted]


def bench_targets(entries: Sequence[Interpreter]) -> Dict[str, Interpreter]:
    """bench/harness.py's targets (role `bench`) by name: x86_64 or i386,
    with the version after it for a root's or pyenv's interpreter or a PyPy
    (x86_64-3.15, x86_64-3.13, x86_64-pypy3.9)."""
    targets = {}
    for entry in with_role("bench", entries):
        name = "i386" if entry.arch == "i686" else entry.arch
        if entry.pypy:
            name += f"-pypy{entry.version[len('pp'):]}"
        elif entry.root or entry.python == "pyenv":
            name += f"-{entry.version}"
        targets[name] = entry
    return targets


def wheel_lines(entries: Sequence[Interpreter]) -> List[str]:
    lines = []
    for entry in entries:
        roles = [role for role in ("wheel", "check") if role in entry.roles]
        if not roles:
            continue
        python = entry.python
        if python == "pyenv":
            found = pyenv_python(entry.version)
            if found is None:
                raise LookupError(pyenv_missing(entry.version))
            python = str(found)
        for role in roles:
            lines.append(" ".join([role, entry.wheel_tag, entry.place, python, *entry.setup]))
    return lines


def main(argv: Sequence[str]) -> int:
    try:
        entries = interpreters()
        if list(argv) == ["wheels"]:
            print("\n".join(wheel_lines(entries)))
        elif len(argv) == 3 and argv[0] == "root-packages":
            print("\n".join(root_packages(argv[1], argv[2], entries)))
        elif list(argv) == ["host-packages"]:
            print("\n".join(host_packages(entries)))
        elif len(argv) == 2 and argv[0] == "with-role":
            found = dict.fromkeys(f"{e.wheel_tag} {e.place}" for e in with_role(argv[1], entries))
            print("\n".join(found))
        elif len(argv) == 3 and argv[0] == "test-tools":
            print("\n".join(test_tools(is_static(argv[1], argv[2], entries))))
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
    except (OSError, ValueError, LookupError) as error:
        print(f"interpreters.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
