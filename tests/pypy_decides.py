"""What PyPy decides for an extension module, and so what the suite expects
there: the one place that says how a run under PyPy differs.

Each entry names tests whose outcome PyPy's C API layer fixes whatever the
module does; test_host_decides.py shows a minimal C module making the same
host calls get the same outcome. Under PyPy the tests of DECIDED must fail
(a strict xfail: one that passes means PyPy changed, and the entry goes),
but for those whose outcome PyPy leaves to chance, and those of CANNOT_RUN
are skipped with their reason. Checked against PyPy 7.3.11 (Python 3.9),
7.3.19 and 8.0.1 (Python 3.11). Under CPython neither applies.
"""

from __future__ import annotations

import dataclasses
import sys


@dataclasses.dataclass(frozen=True)
class Decided:
    reason: str
    # False where whether the test fails varies from run to run.
    strict: bool = True


# Test ids, or the start of one up to "[" or "::": "file.py::test" takes
# every parameter set of that test, "file.py" the whole file.
DECIDED: dict[str, Decided] = {}
CANNOT_RUN: dict[str, str] = {}

# The PyPy release running, as (major, minor, micro); None under CPython.
PYPY_RELEASE = tuple(sys.pypy_version_info[:3]) if hasattr(sys, "pypy_version_info") else None


def _decided(reason: str, *tests: str, strict: bool = True, before: tuple | None = None) -> None:
    """Lists `tests` as decided by the PyPy releases before `before` (all, without it)."""
    if PYPY_RELEASE is None or (before is not None and PYPY_RELEASE >= before):
        return
    for test in tests:
        DECIDED[test] = Decided(reason, strict)


def _cannot_run(reason: str, *tests: str) -> None:
    for test in tests:
        CANNOT_RUN[test] = reason


_decided(
    "PyPy hands back the first module made from a file when it is loaded again under the other name",
    "test_module_tree.py::test_both_names_in_one_process",
    "test_module_tree.py::test_reload",
    "test_introspection.py::test_help_shows_the_signature[standalone]",
    "test_introspection.py::test_standalone_module_renders",
    "test_faults.py::test_fault_class_is_no_module_attribute",
    "test_threads_at_once.py::test_loads_at_once_make_one_module_per_name",
    "test_typing.py::test_good_client_runs",
)
_cannot_run(
    "PyPy hands back the first module made from a file when it is loaded again under the other name, "
    "and the child then waits for threads that never finish",
    "test_threads_at_once.py::test_racing_first_faults_see_one_class",
    "test_threads_at_once.py::test_calls_continue_while_the_standalone_module_loads",
)
_decided(
    "PyPy runs a module's initialisation once per process; a second import gets that module again",
    "test_module_tree.py::test_kiv_initialises_once_per_process",
    "test_module_tree.py::test_once_error_raised_while_handling_carries_no_context",
    "test_module_tree.py::test_standalone_homology",
)
_decided(
    "PyPy's functions of a module's method table have no __self__",
    "test_module_tree.py::test_kiv_tree_identities",
    before=(8, 0, 0),
)
_decided(
    "PyPy sets the exception being handled as the context of an error an extension raises",
    "test_error_values.py::test_composed_error_raised_while_handling_has_no_context",
)
_decided(
    "PyPy's PyErr_Fetch and PyErr_Restore keep the error's traceback, and the objects of its frames, alive",
    "test_betti_numbers.py::test_no_argument_outlives_its_calls[error-of-index]",
    "test_betti_numbers.py::test_no_argument_outlives_its_calls[refusal-with-cause]",
)
_decided(
    "PyPy's C API layer aborts the process, or raises SystemError, when an allocation in it fails",
    "test_memory_limits.py::test_large_text_raises_and_the_process_goes_on[keyword-name-tight]",
    "test_memory_limits.py::test_large_text_raises_and_the_process_goes_on[keyword-name-none]",
    "test_memory_limits.py::test_large_text_raises_and_the_process_goes_on[type-error-message-tight]",
    "test_memory_limits.py::test_large_text_raises_and_the_process_goes_on[type-error-message-none]",
)
_decided(
    "PyPy's PyErr_Fetch aborts the process near the recursion limit, at a depth that varies",
    "test_recursion_limit.py",
    strict=False,
)
_decided(
    "PyPy 3.9 for i686 may write PyErr_Print's text to standard error after the report that follows it",
    *(f"test_injected_faults.py::test_host_failure_is_an_internal_fault[{case}]"
      for case in ("str-of-a-one-digit-result", "str-of-the-result", "str-of-an-error-message",
                   "empty-list", "encoded-bytes-of-a-lone-surrogate")),
    strict=False,
    before=(7, 3, 12) if sys.maxsize < 2**32 else (0, 0, 0),
)
_cannot_run(
    "in the suite's own process, after the tests before it, this recursion ends in a segmentation fault "
    "under PyPy without its C API's message; in a fresh process it raises RecursionError (test_host_decides)",
    "test_betti_numbers.py::test_unbounded_recursion_raises_recursion_error",
)
_cannot_run(
    "PyPy has no sys.getrefcount",
    "test_threads_at_once.py::test_functions_count_references_as_the_interpreters_own",
)
_cannot_run(
    "PyPy's ctypes has no pythonapi to reach the C API with",
    "test_faults.py::test_fault_raised_with_a_bare_str",
)
_cannot_run(
    "mypy needs the _symtable module, which PyPy lacks; the CPython runs check the stubs",
    "test_typing.py::test_stubs_match_the_loaded_module",
    "test_typing.py::test_mypy_strict_accepts_the_good_client",
    "test_typing.py::test_mypy_strict_reports_each_misuse",
    "test_typing.py::test_neither_checker_sees_that_kiv_lacks_the_submodule_attribute",
)


def entry_for(nodeid: str, table: dict):
    """What `table` gives for the test `nodeid` ("tests/file.py::test[params]"), or None."""
    name = nodeid.split("/")[-1]
    for length in (len(name), name.find("["), name.find("::")):
        if length > 0 and name[:length] in table:
            return table[name[:length]]
    return None
