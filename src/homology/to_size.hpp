// Converting an argument to the platform word.
#pragma once

#include "boundary/host_version.hpp"
#include "boundary/pending_error.hpp"

#include <Python.h>
#include <cstddef>
#include <string_view>

namespace kiv {

// The value of any object with __index__ (through PyNumber_Index and a 64-bit
// read), if it lies in 0 to SIZE_MAX.
Result<std::size_t> to_size(PyObject* obj);

// The value of an exact int in range, read directly: PyNumber_Index would
// hand back that same object, and PyLong_AsSize_t would read these same
// digits. False for any other object and for an exact int out of range,
// which to_size() then takes.
inline bool exact_int_to_size(PyObject* obj, std::size_t& out) {
    if (!PyLong_CheckExact(obj)) {
        return false;
    }
    return host::exact_int_value(obj, out);
}

// For an object that PyNumber_Index refuses without running any code (its
// type has no __index__): the error remap_argument_error() would make of that
// refusal for parameter `name`, made directly. Empty for any other object,
// and where the direct text could differ from the interpreter's.
PendingError refused_index_error(std::string_view name, PyObject* obj);

// The error to raise for a failed conversion of parameter `name`: an exact
// TypeError gains the parameter's name (keeping its cause), anything else
// passes unchanged.
PendingError remap_argument_error(std::string_view name, PendingError error);

} // namespace kiv
