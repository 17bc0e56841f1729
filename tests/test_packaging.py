"""What the distribution promises: the pinned test tools, the index page, and
what an installed wheel put on disk.
"""

from __future__ import annotations

import importlib.metadata
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
DISTRIBUTION = "kiv-homology"


def pyproject() -> dict:
    # The files checked do not depend on the interpreter; one that parses
    # TOML is enough.
    tomllib = pytest.importorskip("tomllib")
    with open(ROOT / "pyproject.toml", "rb") as file:
        return tomllib.load(file)


def requirement_lines() -> list[str]:
    lines = (ROOT / "tests" / "requirements.txt").read_text().splitlines()
    return [line.strip() for line in lines if line.strip() and not line.startswith("#")]


def test_test_extra_is_the_pinned_requirements():
    extra = pyproject()["project"]["optional-dependencies"]["test"]
    assert sorted(extra) == sorted(requirement_lines())
    for line in requirement_lines():
        assert re.fullmatch(r"[A-Za-z0-9_.-]+==[0-9][0-9A-Za-z.]*", line), line
    tools = {line.split("==")[0] for line in requirement_lines()}
    assert {"pytest", "hypothesis", "mypy", "pyright"} <= tools


def test_index_page_links_resolve_off_the_repository():
    meta = pyproject()["project"]
    page = (ROOT / meta["readme"]).read_text()
    targets = re.findall(r"\]\(([^)\s]+)", page) + re.findall(r"^\[[^]]+\]:\s*(\S+)", page, re.M)
    assert [t for t in targets if not t.startswith("https://")] == []
    # The page opens with a command that installs the module and calls it,
    # and installing from the index follows.
    first_block = re.search(r"```\w*\n(.*?)```", page, re.S)
    assert first_block is not None
    assert "pip install ." in first_block[1] and "betti_numbers(2, 3)" in first_block[1]
    assert f"pip install {meta['name']}" in page


def installed_files(module_path: str) -> list[str] | None:
    """The files of the wheel that installed the module under test, if any."""
    here = Path(module_path).parent
    for dist in importlib.metadata.distributions(path=[str(here)]):
        files = [str(f) for f in dist.files or []]
        if Path(module_path).name in files:
            assert dist.metadata["Name"] == DISTRIBUTION
            return files
    return None


def test_installed_wheel_holds_the_module_its_stubs_and_license(module_path):
    files = installed_files(module_path)
    if files is None:
        pytest.skip("the module under test was not installed from a wheel")
    top = {f.split("/", 1)[0] for f in files}
    dist_info = {t for t in top if t.endswith(".dist-info")}
    assert top - dist_info == {Path(module_path).name, "kiv-stubs"}
    assert [f for f in files if f.endswith("/licenses/LICENSE")] != []
    assert not any(f.split("/", 1)[0].startswith("homology") for f in files)
