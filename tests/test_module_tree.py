"""The modules the shared object builds: attributes, registration, and the
once-per-process rule.

Scenarios that depend on what the process has imported so far run in a fresh
interpreter; each child prints one JSON document that the test inspects.
"""

from __future__ import annotations

import importlib.machinery
import shutil
import sys
import textwrap

import pytest

import harness
from helpers import ONCE

# What the child scripts start with: load_as() loads the shared object under
# a module name, which picks its entry point.
LOAD_AS = """
import importlib.machinery, importlib.util, json, sys
from helpers import load as load_as

def outcome(action):
    try:
        action()
    except BaseException as e:
        return {"type": type(e).__name__, "message": str(e),
                "context": e.__context__ is not None}
    return None
"""


def run_json(run_python, code: str):
    return harness.last_json(run_python(LOAD_AS + textwrap.dedent(code)))


ONCE_ERROR = {"type": "ImportError", "message": ONCE, "context": False}


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("kiv.__name__", "kiv"),
        ("kiv.__all__", ["submodule"]),
        ("kiv.__doc__", ""),
        ("kiv.submodule.__name__", "kiv.homology"),
        ("kiv.submodule.__all__", ["betti_numbers"]),
        ("kiv.submodule.__doc__", None),
        ("kiv.submodule.betti_numbers.__name__", "betti_numbers"),
        ("kiv.submodule.betti_numbers.__qualname__", "betti_numbers"),
        ("kiv.submodule.betti_numbers.__module__", "kiv.homology"),
        ("kiv.submodule.betti_numbers.__text_signature__", "(a, b)"),
        ("kiv.submodule.betti_numbers.__doc__", None),
    ],
)
def test_kiv_attribute(kiv_module, expression, expected):
    value = eval(expression, {"kiv": kiv_module})
    assert value == expected
    assert type(value) is type(expected)


def test_kiv_tree_identities(kiv_module):
    sub = kiv_module.submodule
    assert sub is sys.modules["kiv.homology"]
    assert sub.betti_numbers.__self__ is sub
    assert type(kiv_module.__all__) is list and type(sub.__all__) is list
    # The submodule is reachable only as `submodule`.
    assert not hasattr(kiv_module, "homology")
    assert "homology" not in vars(kiv_module)


def test_signature_is_introspectable(betti_numbers):
    import inspect

    assert str(inspect.signature(betti_numbers)) == "(a, b)"
    assert list(inspect.signature(betti_numbers).parameters) == ["a", "b"]


def test_import_forms_reach_the_registered_submodule(kiv_module):
    import kiv.homology
    import kiv.homology as homology
    from kiv.homology import betti_numbers

    assert homology is kiv_module.submodule
    assert betti_numbers is kiv_module.submodule.betti_numbers
    assert betti_numbers(2, 3) == "5"
    # Importing the dotted name finds the registered entry; it sets no attribute.
    assert not hasattr(kiv, "homology")


def test_fresh_import_tree(run_python):
    result = run_json(
        run_python,
        """
        before = set(sys.modules)
        from kiv.homology import betti_numbers
        import kiv
        added = sorted(n for n in set(sys.modules) - before if "kiv" in n or "homology" in n)
        print(json.dumps({
            "added": added,
            "same": sys.modules["kiv.homology"] is kiv.submodule,
            "result": betti_numbers(2, 3),
        }))
        """,
    )
    assert result == {"added": ["kiv", "kiv.homology"], "same": True, "result": "5"}


@pytest.mark.parametrize(
    "second_attempt",
    [
        pytest.param("del sys.modules['kiv']; import kiv", id="reimport-after-removal"),
        pytest.param(
            "del sys.modules['kiv']; del sys.modules['kiv.homology']; import kiv.homology",
            id="reimport-after-removing-both",
        ),
        pytest.param("load_as('kiv', kiv.__file__)", id="load-same-name-again"),
    ],
)
def test_kiv_initialises_once_per_process(run_python, second_attempt):
    result = run_json(
        run_python,
        f"""
        import kiv
        first = kiv.submodule
        def again():
            exec({second_attempt!r}, globals())
        print(json.dumps({{
            "error": outcome(again),
            # The tree built the first time still works.
            "intact": first.betti_numbers(1, 1) == "2" and first.__all__ == ["betti_numbers"],
        }}))
        """,
    )
    assert result == {"error": ONCE_ERROR, "intact": True}


def test_once_error_raised_while_handling_carries_no_context(run_python):
    result = run_json(
        run_python,
        """
        import kiv
        del sys.modules["kiv"]
        def again():
            try:
                raise KeyError("being handled")
            except KeyError:
                import kiv
        print(json.dumps(outcome(again)))
        """,
    )
    assert result == ONCE_ERROR


def test_standalone_homology(run_python, module_path):
    result = run_json(
        run_python,
        f"""
        before = set(sys.modules)
        m = load_as("homology", {module_path!r})
        f = m.betti_numbers
        print(json.dumps({{
            "name": m.__name__,
            "all": m.__all__,
            "doc": m.__doc__,
            "module": f.__module__,
            "self": f.__self__ is m,
            "signature": f.__text_signature__,
            "fdoc": f.__doc__,
            "result": f(b=3, a=2),
            "no_submodule": not hasattr(m, "submodule"),
            "registered": sorted(n for n in set(sys.modules) - before if n.startswith("kiv")),
            "again": outcome(lambda: load_as("homology", {module_path!r})),
        }}))
        """,
    )
    assert result == {
        "name": "homology",
        "all": ["betti_numbers"],
        "doc": "",
        "module": "homology",
        "self": True,
        "signature": "(a, b)",
        "fdoc": None,
        "result": "5",
        "no_submodule": True,
        "registered": [],
        "again": ONCE_ERROR,
    }


@pytest.mark.parametrize("first", ["kiv", "homology"])
def test_both_names_in_one_process(run_python, module_path, first):
    # Each name has its own flag: either order works once, and a refused
    # second attempt under one name leaves the other name loadable.
    result = run_json(
        run_python,
        f"""
        path = {module_path!r}
        def load_kiv():
            import kiv
            return kiv.submodule.betti_numbers
        def load_homology():
            return load_as("homology", path).betti_numbers
        loaders = {{"kiv": load_kiv, "homology": load_homology}}
        order = [{first!r}] + [n for n in loaders if n != {first!r}]
        f1 = loaders[order[0]]()
        refused = outcome(lambda: load_as(order[0], path))
        f2 = loaders[order[1]]()
        print(json.dumps({{
            "refused": refused,
            "modules": [f1.__module__, f2.__module__],
            "results": [f1(2, 3), f2(4, 5)],
            "distinct": f1 is not f2,
            "again": [outcome(lambda: load_as(n, path)) for n in order],
        }}))
        """,
    )
    qualified = {"kiv": "kiv.homology", "homology": "homology"}
    second = "homology" if first == "kiv" else "kiv"
    assert result == {
        "refused": ONCE_ERROR,
        "modules": [qualified[first], qualified[second]],
        "results": ["5", "9"],
        "distinct": True,
        "again": [ONCE_ERROR, ONCE_ERROR],
    }


def _extension_suffix(path: str) -> str:
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        if path.endswith(suffix):
            return suffix
    return ".so"


def test_imported_from_inside_a_package(run_python, module_path, tmp_path):
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    shutil.copyfile(module_path, package / ("kiv" + _extension_suffix(module_path)))
    result = run_json(
        run_python,
        f"""
        sys.path.insert(0, {str(tmp_path)!r})
        import pkg.kiv
        sub = pkg.kiv.submodule
        print(json.dumps({{
            "origin": pkg.kiv.__spec__.origin.startswith({str(package)!r}),
            "registered": sys.modules.get("kiv.homology") is sub,
            "sub_name": sub.__name__,
            "function_module": sub.betti_numbers.__module__,
            "top_level_kiv_imported": "kiv" in sys.modules,
            "result": sub.betti_numbers(2, 3),
        }}))
        """,
    )
    assert result == {
        "origin": True,
        "registered": True,
        "sub_name": "kiv.homology",
        "function_module": "kiv.homology",
        "top_level_kiv_imported": False,
        "result": "5",
    }


@pytest.mark.parametrize(
    "target, error",
    [
        # The entry point does not run again: the module comes back as it was.
        pytest.param("kiv", None, id="kiv"),
        # A dotted name reloads from its parent's __path__; kiv is no package.
        pytest.param(
            "kiv.submodule",
            {"type": "AttributeError", "message": "module 'kiv' has no attribute '__path__'"},
            id="submodule",
        ),
        # Reload searches the path again for the name, and no file is called so.
        pytest.param(
            "homology",
            {"type": "ModuleNotFoundError", "message": "spec not found for the module 'homology'"},
            id="standalone",
        ),
    ],
)
def test_reload(run_python, module_path, target, error):
    result = run_json(
        run_python,
        f"""
        import importlib
        import kiv
        homology = load_as("homology", {module_path!r})
        sys.modules["homology"] = homology
        tree = (kiv.submodule, kiv.submodule.betti_numbers, homology.betti_numbers)
        module = eval({target!r})
        def reload():
            assert importlib.reload(module) is module
        failed = outcome(reload)
        if failed:
            del failed["context"]
        print(json.dumps({{
            "error": failed,
            "unchanged": tree == (kiv.submodule, kiv.submodule.betti_numbers, homology.betti_numbers)
            and sys.modules["kiv.homology"] is kiv.submodule
            and kiv.submodule.betti_numbers(2, 3) == homology.betti_numbers(2, 3) == "5",
        }}))
        """,
    )
    assert result == {"error": error, "unchanged": True}
