"""What type checkers make of the module, from the stubs that ship with it.

Two small clients are checked: one that uses the module as documented and
must pass `mypy --strict` (and pyright in strict mode, where it can run), and
one whose every misuse must be reported on its own line. `stubtest` compares
the stubs with the loaded extension, so a stub that drifts from what the
module really holds fails here too.

Against an installed wheel the checkers find the stubs where the wheel put
them, with no help; against a build directory they get the source tree's stub
directory on their path.

No stubs ship for the bare name homology: a user who loads the standalone
module gives the checkers the stubs of kiv.homology, which describe the same
function, either under TYPE_CHECKING (the clients here) or through a local
stub file that re-exports them (checked with stubtest below).
"""

from __future__ import annotations

import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_STUBS = Path(__file__).resolve().parent.parent / "stubs"
STUB_PACKAGE = "kiv-stubs"

# A user's own stub for the standalone name, as docs/usage.md shows it.
LOCAL_HOMOLOGY_STUB = """\
from kiv.homology import betti_numbers as betti_numbers

__all__ = ["betti_numbers"]
"""

# Uses the module as its documentation does, and runs: the types the stubs
# claim are checked against what the calls really return. Each reveal_type
# line ends with the type both checkers must show for it.
GOOD_CLIENT = """\
import importlib.util
import sys
from typing import TYPE_CHECKING

import kiv
import kiv.homology as sub
from kiv.homology import betti_numbers


class Count:
    def __index__(self) -> int:
        return 7


total: str = betti_numbers(2, 3)
assert total == "5"
assert sub.betti_numbers(a=True, b=Count()) == "8"
assert kiv.submodule.betti_numbers(b=0, a=0) == "0"
assert sub is kiv.submodule
names: list[str] = kiv.__all__ + kiv.submodule.__all__
assert names == ["submodule", "betti_numbers"]

if TYPE_CHECKING:
    # The standalone module holds the same function as kiv.homology.
    import kiv.homology as homology
else:
    spec = importlib.util.spec_from_file_location("homology", kiv.__file__)
    homology = importlib.util.module_from_spec(spec)
    sys.modules["homology"] = homology

assert homology.betti_numbers(1, b=2) == "3"
assert homology.__all__ == ["betti_numbers"]

if TYPE_CHECKING:
    reveal_type(betti_numbers)  # -> (a: SupportsIndex, b: SupportsIndex) -> str
    reveal_type(kiv.submodule.betti_numbers(2, 3))  # -> str
    reveal_type(sub.betti_numbers)  # -> (a: SupportsIndex, b: SupportsIndex) -> str
    reveal_type(kiv.__all__)  # -> list[str]
    reveal_type(kiv.submodule.__all__)  # -> list[str]
    reveal_type(homology.betti_numbers)  # -> (a: SupportsIndex, b: SupportsIndex) -> str
    reveal_type(homology.__all__)  # -> list[str]
print("ran")
"""

BAD_HEADER = """\
from typing import TYPE_CHECKING

import kiv
from kiv.homology import betti_numbers

if TYPE_CHECKING:
    import kiv.homology as homology

"""

# Each misuse, with the error code mypy gives it and the rule pyright files it
# under.
MISUSES = [
    ('betti_numbers("1", 2)', "arg-type", "reportArgumentType"),
    ("betti_numbers(1, 2, 3)", "call-arg", "reportCallIssue"),
    ("betti_numbers(1, c=2)", "call-arg", "reportCallIssue"),
    ("betti_numbers(1)", "call-arg", "reportCallIssue"),
    ("betti_numbers(1.5, 2)", "arg-type", "reportArgumentType"),
    ("betti_numbers(a=None, b=2)", "arg-type", "reportArgumentType"),
    ("count: int = betti_numbers(1, 2)", "assignment", "reportAssignmentType"),
    ("kiv.submodule.betti_number(1, 2)", "attr-defined", "reportAttributeAccessIssue"),
    ("kiv.betti_numbers(1, 2)", "attr-defined", "reportAttributeAccessIssue"),
    ("homology.betti_numbers(b'1', 2)", "arg-type", "reportArgumentType"),
    ("homology.betti_numbers(1, 2, b=3)", "misc", "reportCallIssue"),
    # Nothing types the bare name by itself, so nothing hides another
    # package of that name.
    ("import homology as bare", "import-not-found", "reportMissingImports"),
]


# What neither checker sees: after `import kiv.homology` both take `kiv` to
# have the attribute, which the import system never sets, because the
# submodule is registered by kiv's initialisation, not imported. If a checker
# starts to report it, README.md and docs/usage.md must say so.
BLIND_CLIENT = """\
import kiv.homology

print(kiv.homology.betti_numbers(1, 2))
"""


def bad_client() -> str:
    return BAD_HEADER + "".join(f"{code}\n" for code, _, _ in MISUSES)


def misuse_line(index: int) -> int:
    return BAD_HEADER.count("\n") + index + 1


def expected_reveals() -> dict[int, str]:
    return {
        number: line.split("# -> ", 1)[1]
        for number, line in enumerate(GOOD_CLIENT.splitlines(), start=1)
        if "reveal_type(" in line
    }


def normalise_type(text: str) -> str:
    # mypy spells callables "def (...)" and, in older releases, qualifies
    # builtins; pyright does neither.
    text = re.sub(r"\b(builtins|typing)\.", "", text)
    return text[len("def ") :] if text.startswith("def ") else text


@pytest.fixture(scope="module")
def checker_path(module_path) -> list[str]:
    """Directories a checker needs besides the interpreter's own path."""
    here = Path(module_path).parent
    if any(here.glob("*.dist-info")):
        # An installed wheel: its stubs must be beside the module, found as
        # any installed stub package is.
        assert (here / STUB_PACKAGE / "__init__.pyi").is_file(), f"{STUB_PACKAGE} not installed"
        return [str(here)]
    return [str(SOURCE_STUBS), str(here)]


@pytest.fixture(scope="module")
def clients(tmp_path_factory) -> Path:
    where = tmp_path_factory.mktemp("clients")
    (where / "good.py").write_text(GOOD_CLIENT)
    (where / "bad.py").write_text(bad_client())
    (where / "blind.py").write_text(BLIND_CLIENT)
    return where


def checker_env(paths: list[str]) -> dict[str, str]:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(paths + [p for p in sys.path if p])
    env.pop("MYPYPATH", None)
    return env


def run_tool(args: list[str], cwd: Path, env: dict[str, str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        args, cwd=cwd, env=env, capture_output=True, text=True, timeout=300, check=False
    )


# Where the checkers would run for many minutes (under emulation, say), the
# caller gives the reason in KIV_SKIP_STATIC_CHECKERS. What they find in the
# stubs is the same on every machine, and they run under every interpreter of
# the native matrix.
def checkers_wanted() -> None:
    reason = os.environ.get("KIV_SKIP_STATIC_CHECKERS", "")
    if reason:
        pytest.skip(f"static checkers skipped: {reason}")


def needs_mypy() -> None:
    checkers_wanted()
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed for this interpreter")


MYPY_LINE = re.compile(
    r"^(?P<file>[\w.]+):(?P<line>\d+): (?P<kind>error|note): (?P<text>.*?)(?:  \[(?P<code>[\w-]+)\])?$"
)


@pytest.fixture(scope="module")
def mypy_report(clients, checker_path):
    """mypy --strict over both clients, once: (exit code, {file: [(line, kind, text, code)]})."""
    needs_mypy()
    proc = run_tool(
        [
            sys.executable, "-m", "mypy", "--strict", "--no-color-output", "--no-pretty",
            "--show-error-codes", "--cache-dir", str(clients / ".mypy_cache"),
            "--python-executable", sys.executable, "good.py", "bad.py", "blind.py",
        ],
        clients,
        checker_env(checker_path),
    )
    found: dict[str, list[tuple[int, str, str, str | None]]] = {"good.py": [], "bad.py": [], "blind.py": []}
    for line in proc.stdout.splitlines():
        match = MYPY_LINE.match(line)
        if match:
            found[match["file"]].append(
                (int(match["line"]), match["kind"], match["text"], match["code"])
            )
    assert found["good.py"] or found["bad.py"], proc.stdout + proc.stderr
    return proc.returncode, found, proc.stdout + proc.stderr


def test_mypy_strict_accepts_the_good_client(mypy_report):
    _, found, output = mypy_report
    errors = [entry for entry in found["good.py"] if entry[1] == "error"]
    assert errors == [], output
    reveals = {
        line: normalise_type(re.sub(r'^Revealed type is "(.*)"$', r"\1", text))
        for line, kind, text, _ in found["good.py"]
        if kind == "note" and text.startswith("Revealed type is")
    }
    assert reveals == expected_reveals(), output


def test_mypy_strict_reports_each_misuse(mypy_report):
    returncode, found, output = mypy_report
    assert returncode == 1, output
    codes: dict[int, set[str | None]] = {}
    for line, kind, _, code in found["bad.py"]:
        if kind == "error":
            codes.setdefault(line, set()).add(code)
    expected = {misuse_line(i): {code} for i, (_, code, _) in enumerate(MISUSES)}
    assert codes == expected, output


def test_stubs_match_the_loaded_module(checker_path, module_path, tmp_path):
    """stubtest imports the module and compares every name and signature.

    The standalone module is checked against the local stub a user would
    write for it, beside the same file under that name.
    """
    needs_mypy()
    alias = tmp_path / ("homology" + Path(module_path).name[len("kiv") :])
    alias.symlink_to(module_path)
    (tmp_path / "homology.pyi").write_text(LOCAL_HOMOLOGY_STUB)
    # One run for both: each run analyses the standard library's stubs anew.
    # tmp_path holds nothing named kiv, so kiv is found as without it.
    proc = run_tool(
        [sys.executable, "-m", "mypy.stubtest", "kiv", "homology"],
        tmp_path,
        checker_env([str(tmp_path)] + checker_path),
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success: no issues found" in proc.stdout, proc.stdout


def test_good_client_runs(run_python):
    """The client the checkers pass also runs: the stubs claim nothing false."""
    proc = run_python(GOOD_CLIENT)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "ran\n"


def test_import_loads_the_extension_not_a_stub(run_python, module_path, checker_path):
    # The stub directories go first on the path: still the extension loads.
    paths = [str(SOURCE_STUBS)] + checker_path
    proc = run_python(
        """
        import importlib.machinery, json
        import kiv
        from kiv.homology import betti_numbers
        print(json.dumps({
            "file": kiv.__file__,
            "loader": type(kiv.__loader__).__name__,
            "extension": isinstance(kiv.__loader__, importlib.machinery.ExtensionFileLoader),
            "result": betti_numbers(2, 3),
        }))
        """,
        env={"PYTHONPATH": os.pathsep.join(paths)},
    )
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == {
        "file": module_path,
        "loader": "ExtensionFileLoader",
        "extension": True,
        "result": "5",
    }


# pyright: the PyPI wrapper carries pyright itself but runs it with node,
# which it would otherwise try to download; without node here it cannot run.
# The wrapper imports ssl (for that download) whether or not it needs it, so
# an interpreter built without ssl cannot start it either.
def pyright_command() -> list[str]:
    checkers_wanted()
    if importlib.util.find_spec("pyright") is None:
        pytest.skip("pyright is not installed for this interpreter")
    if shutil.which("node") is None:
        pytest.skip("pyright needs node on PATH")
    if importlib.util.find_spec("_ssl") is None:
        pytest.skip("pyright's wrapper imports ssl, which this interpreter was built without")
    return [sys.executable, "-m", "pyright"]


@pytest.fixture(scope="module")
def pyright_report(clients, checker_path):
    """pyright in strict mode over both clients: {file: [(line, severity, rule, message)]}."""
    command = pyright_command()
    (clients / "pyrightconfig.json").write_text(json.dumps({"typeCheckingMode": "strict"}))
    proc = run_tool(
        command + ["--outputjson", "--pythonpath", sys.executable, "good.py", "bad.py", "blind.py"],
        clients,
        checker_env(checker_path),
    )
    try:
        report = json.loads(proc.stdout)
    except json.JSONDecodeError:
        pytest.fail(f"pyright gave no report: {proc.stdout}{proc.stderr}")
    found: dict[str, list[tuple[int, str, str | None, str]]] = {"good.py": [], "bad.py": [], "blind.py": []}
    for diagnostic in report["generalDiagnostics"]:
        found[Path(diagnostic["file"]).name].append(
            (
                diagnostic["range"]["start"]["line"] + 1,
                diagnostic["severity"],
                diagnostic.get("rule"),
                diagnostic["message"],
            )
        )
    return found


def test_pyright_strict_accepts_the_good_client(pyright_report):
    found = pyright_report["good.py"]
    complaints = [entry for entry in found if entry[1] != "information"]
    assert complaints == []
    reveals = {
        line: normalise_type(re.sub(r'^Type of ".*" is "(.*)"$', r"\1", message))
        for line, severity, _, message in found
        if severity == "information"
    }
    assert reveals == expected_reveals()


def test_pyright_strict_reports_each_misuse(pyright_report):
    rules: dict[int, set[str | None]] = {}
    for line, severity, rule, _ in pyright_report["bad.py"]:
        if severity == "error":
            rules.setdefault(line, set()).add(rule)
    assert set(rules) == {misuse_line(i) for i in range(len(MISUSES))}, pyright_report["bad.py"]
    for i, (code, _, rule) in enumerate(MISUSES):
        assert rule in rules[misuse_line(i)], (code, rules[misuse_line(i)])


def test_neither_checker_sees_that_kiv_lacks_the_submodule_attribute(
    run_python, mypy_report, pyright_report
):
    _, mypy_found, output = mypy_report
    assert [entry for entry in mypy_found["blind.py"] if entry[1] == "error"] == [], output
    assert [entry for entry in pyright_report["blind.py"] if entry[1] == "error"] == []
    proc = run_python(BLIND_CLIENT)
    assert proc.returncode == 1
    assert proc.stderr.splitlines()[-1] == "AttributeError: module 'kiv' has no attribute 'homology'"
