// Converting an argument to the platform word.
#pragma once

#include "boundary/pending_error.hpp"

#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif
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
    // An int of at most one digit holds its value inline: read it in place,
    // as PyLong_AsSize_t would, through what each version's headers offer.
#if PY_VERSION_HEX >= 0x030C0000
    const auto* number = reinterpret_cast<const PyLongObject*>(obj);
    if (PyUnstable_Long_IsCompact(number)) {
        const Py_ssize_t compact = PyUnstable_Long_CompactValue(number);
        if (compact >= 0) {
            out = static_cast<std::size_t>(compact);
            return true;
        }
    }
#else
    const Py_ssize_t digits = Py_SIZE(obj);
    if (digits == 0 || digits == 1) {
        out = digits == 0 ? 0 : reinterpret_cast<const PyLongObject*>(obj)->ob_digit[0];
        return true;
    }
#endif
    const std::size_t value = PyLong_AsSize_t(obj);
    if (value == static_cast<std::size_t>(-1) && PyErr_Occurred() != nullptr) {
        // Out of range: the general path composes the error.
        PendingError::discard_or_resume_fault();
        return false;
    }
    out = value;
    return true;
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
