// Binding a fast call's arguments to a function's parameters.
#pragma once

#include "boundary/pending_error.hpp"

#include <Python.h>

#include <span>
#include <string_view>

namespace kiv {

// Static description of a function's parameters. Binding supports what its
// functions declare: every parameter positional-or-keyword and required, no
// keyword-only parameters, no extra positional or keyword arguments.
struct ParameterTable {
    std::string_view function_name;
    std::string_view owner_class; // empty: a module-level function
    std::span<const std::string_view> positional;
    std::size_t positional_only;
    std::size_t required_positional;
};

// Fills `slots` (one per positional parameter, initially empty) with borrowed
// references: positional values first, then keywords in order, then a check
// that nothing required is missing. The first failure ends binding.
PendingError bind_arguments(const ParameterTable& table, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, std::span<PyObject*> slots);

} // namespace kiv
