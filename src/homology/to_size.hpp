// Converting an argument to the platform word.
#pragma once

#include "boundary/pending_error.hpp"

#include <Python.h>
#include <cstddef>
#include <string_view>

namespace kiv {

// The value of any object with __index__ (through PyNumber_Index and a 64-bit
// read), if it lies in 0 to SIZE_MAX.
Result<std::size_t> to_size(PyObject* obj);

// The value of an exact int in range, read directly: PyNumber_Index would
// hand back that same object. False for any other object and for an exact
// int out of range, which to_size() then takes.
inline bool exact_int_to_size(PyObject* obj, std::size_t& out) {
    if (!PyLong_CheckExact(obj)) {
        return false;
    }
    const std::size_t value = PyLong_AsSize_t(obj);
    if (value == static_cast<std::size_t>(-1) && PyErr_Occurred() != nullptr) {
        // Out of range: the general path composes the error.
        PendingError::discard_or_resume_fault();
        return false;
    }
    out = value;
    return true;
}

// The error to raise for a failed conversion of parameter `name`: an exact
// TypeError gains the parameter's name (keeping its cause), anything else
// passes unchanged.
PendingError remap_argument_error(std::string_view name, PendingError error);

} // namespace kiv
