"""What help(), inspect and pydoc show of the module."""

from __future__ import annotations

import html
import inspect
import json
import pydoc
import re
import sys

import pytest

# The same file loaded under the standalone name, in a child interpreter.
LOAD_HOMOLOGY = """
import sys
import kiv
from helpers import load
homology = load("homology", kiv.__file__)
"""


def test_signature_is_a_b(betti_numbers):
    signature = inspect.signature(betti_numbers)
    assert str(signature) == "(a, b)"
    assert [(p.name, p.kind, p.default) for p in signature.parameters.values()] == [
        ("a", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("b", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
    ]


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((1, 2), {}),
        ((1,), {"b": 2}),
        ((), {"b": 2, "a": 1}),
        ((1, 2, 3), {}),
        ((1,), {"a": 2}),
        ((1, 2), {"c": 3}),
        ((1,), {}),
        ((), {}),
        ((), {"b": 1}),
    ],
)
def test_signature_binds_what_the_function_accepts(betti_numbers, args, kwargs):
    """A caller that plans a call from the signature is never surprised."""
    try:
        inspect.signature(betti_numbers).bind(*args, **kwargs)
        planned = True
    except TypeError:
        planned = False
    try:
        betti_numbers(*args, **kwargs)
        accepted = True
    except TypeError:
        accepted = False
    assert planned == accepted


@pytest.mark.parametrize(
    "setup, target, header",
    [
        ("import kiv", "kiv.submodule.betti_numbers", "in module kiv.homology"),
        ("from kiv.homology import betti_numbers", "betti_numbers", "in module kiv.homology"),
        (LOAD_HOMOLOGY, "homology.betti_numbers", "in module homology"),
    ],
    ids=["kiv.submodule", "from-import", "standalone"],
)
def test_help_shows_the_signature(run_python, setup, target, header):
    # help() pages through plain output when standard output is a pipe.
    proc = run_python(f"{setup}\nhelp({target})\n", env={"PAGER": "cat", "TERM": "dumb"})
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == f"Help on built-in function betti_numbers {header}:", proc.stdout
    assert "betti_numbers(a, b)" in lines, proc.stdout


def kiv_top():
    import kiv

    return kiv


def kiv_homology():
    import kiv.homology  # noqa: F401 - puts the submodule in sys.modules

    return sys.modules["kiv.homology"]


@pytest.mark.parametrize(
    "get, shown",
    [
        (kiv_top, ["submodule", "__all__ = ['submodule']"]),
        (kiv_homology, ["kiv.homology", "betti_numbers(a, b)", "__all__ = ['betti_numbers']"]),
        (lambda: kiv_homology().betti_numbers, ["betti_numbers(a, b)"]),
    ],
    ids=["kiv", "kiv.homology", "betti_numbers"],
)
@pytest.mark.parametrize("renderer", ["text", "html"])
def test_pydoc_renders(get, shown, renderer):
    target = get()
    if renderer == "text":
        page = pydoc.render_doc(target, renderer=pydoc.plaintext)
    else:
        page = pydoc.html.page(pydoc.describe(target), pydoc.html.document(target))
        # The words a reader sees: markup dropped, entities decoded.
        page = html.unescape(re.sub(r"<[^>]*>", "", page))
    for text in shown:
        assert text in page, page


@pytest.mark.parametrize(
    "name, shown",
    [
        ("kiv", ["NAME\n    kiv\n", "SUBMODULES\n    submodule\n"]),
        ("kiv.submodule", ["NAME\n    kiv.homology\n", "FUNCTIONS\n    betti_numbers(a, b)\n"]),
    ],
)
def test_pydoc_command_line(run_python, name, shown):
    proc = run_python(
        f"import pydoc, sys\nsys.argv = ['pydoc', {name!r}]\npydoc.cli()\n",
        env={"PAGER": "cat", "TERM": "dumb"},
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    for text in shown:
        assert text in proc.stdout, proc.stdout


def test_standalone_module_renders(run_python):
    proc = run_python(
        LOAD_HOMOLOGY
        + """
import json, pydoc
print(json.dumps(pydoc.render_doc(homology, renderer=pydoc.plaintext)))
"""
    )
    assert proc.returncode == 0, proc.stderr
    page = json.loads(proc.stdout)
    assert "NAME\n    homology\n" in page
    assert "FUNCTIONS\n    betti_numbers(a, b)\n" in page
