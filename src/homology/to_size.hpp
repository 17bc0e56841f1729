// Converting an argument to the platform word.
#pragma once

#include "boundary/fixed_texts.hpp"
#include "boundary/host_version.hpp"
#include "boundary/pending_error.hpp"

#include <Python.h>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// The value of any object with __index__ (an exact int as it is, anything
// else through PyNumber_Index, then a 64-bit read), if it lies in 0 to
// SIZE_MAX. The reader's own OverflowError is left standing.
Result<std::size_t> to_size(PyObject* obj);

// to_size() of an int, after PyNumber_Index; inline, as an exact int takes it
// at once.
inline Result<std::size_t> int_to_size(PyObject* integer) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
    // All ones is also a valid result; only a set error makes it one. The
    // reader sets its OverflowError with a class and a message and runs no
    // Python code, so its error stands where it is.
    if (value == ULLONG_MAX) {
        if (PyObject* cls = PyErr_Occurred()) {
            return PendingError::standing(cls);
        }
    }
    if constexpr (sizeof(std::size_t) < sizeof(unsigned long long)) {
        if (value > SIZE_MAX) {
            return PendingError::make(PyExc_OverflowError, std::string(texts::out_of_range));
        }
    }
    return static_cast<std::size_t>(value);
}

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

// remap_argument_error() of an exact TypeError.
void remap_type_error(std::string_view name, PendingError& error);

// Makes `error`, of a failed conversion of parameter `name`, the error to
// raise: an exact TypeError gains the parameter's name (keeping its cause),
// anything else passes unchanged, in place.
inline void remap_argument_error(std::string_view name, PendingError& error) {
    if (error.exception_type() == PyExc_TypeError) {
        remap_type_error(name, error);
    }
}

} // namespace kiv
