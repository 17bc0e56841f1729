// Converting an argument to the platform word.
#pragma once

#include "boundary/pending_error.hpp"

#include <Python.h>

#include <cstddef>
#include <string_view>

namespace kiv {

// The value of any object with __index__, if it lies in 0 to SIZE_MAX.
Result<std::size_t> to_size(PyObject* obj);

// The error to raise for a failed conversion of parameter `name`: an exact
// TypeError gains the parameter's name (keeping its cause), anything else
// passes unchanged.
PendingError remap_argument_error(std::string_view name, PendingError error);

} // namespace kiv
