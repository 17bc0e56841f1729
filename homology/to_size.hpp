// Converting an argument to the platform word.
#pragma once

#include "boundary/pending_error.hpp"

#include <Python.h>
#include <cstddef>
#include <string_view>

namespace kiv {

// The value of any object with __index__ (through PyNumber_Index and a 64-bit
// read), if it lies in 0 to SIZE_MAX.
Result<std::size_t> index_to_size(PyObject* obj);

// index_to_size() with a shortcut for an exact int in range: PyNumber_Index
// would hand back that same object, so its value can be read directly. Any
// other object, and any exact int out of range, takes the general path.
inline Result<std::size_t> to_size(PyObject* obj) {
    if (PyLong_CheckExact(obj)) {
        const std::size_t value = PyLong_AsSize_t(obj);
        if (value != static_cast<std::size_t>(-1) || PyErr_Occurred() == nullptr) {
            return value;
        }
        // Out of range: the general path composes the error.
        (void)PendingError::capture();
    }
    return index_to_size(obj);
}

// The error to raise for a failed conversion of parameter `name`: an exact
// TypeError gains the parameter's name (keeping its cause), anything else
// passes unchanged.
PendingError remap_argument_error(std::string_view name, PendingError error);

} // namespace kiv
