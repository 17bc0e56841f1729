// Converting an argument to the platform word.
#pragma once

#include "boundary/pending_error.hpp"

#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv {

// The value of any object with __index__ (through PyNumber_Index and a 64-bit
// read), if it lies in 0 to SIZE_MAX.
Result<std::size_t> to_size(PyObject* obj);

// The value of the digits `digits[0]` (least significant) to
// `digits[count - 1]` of a non-negative int, if it fits in a word.
inline bool digits_to_size(const digit* digits, std::size_t count, std::size_t& out) {
    std::size_t value = 0;
    // From the most significant digit; a normalised int's top digit is not
    // zero, so at most a word's worth of digits are read before it is too big.
    for (std::size_t i = count; i-- > 0;) {
        if (value > (SIZE_MAX >> PyLong_SHIFT)) {
            return false;
        }
        value = (value << PyLong_SHIFT) | digits[i];
    }
    out = value;
    return true;
}

// The value of an exact int in range, read directly: PyNumber_Index would
// hand back that same object, and PyLong_AsSize_t would read these same
// digits. False for any other object and for an exact int out of range,
// which to_size() then takes. The digits are read in place through what each
// version's headers declare, as no public reader inlines them (3.12's
// PyUnstable_Long_CompactValue only reads a one-digit int).
inline bool exact_int_to_size(PyObject* obj, std::size_t& out) {
    if (!PyLong_CheckExact(obj)) {
        return false;
    }
    const auto* number = reinterpret_cast<const PyLongObject*>(obj);
#if PY_VERSION_HEX >= 0x030C0000
    if (PyUnstable_Long_IsCompact(number)) {
        const Py_ssize_t compact = PyUnstable_Long_CompactValue(number);
        if (compact < 0) {
            return false;
        }
        out = static_cast<std::size_t>(compact);
        return true;
    }
    // Longer: the digit count sits above the sign bits of the tag, whose
    // sign is 0 for a positive int.
    const std::uintptr_t tag = number->long_value.lv_tag;
    if ((tag & _PyLong_SIGN_MASK) != 0) {
        return false;
    }
    return digits_to_size(number->long_value.ob_digit, tag >> _PyLong_NON_SIZE_BITS, out);
#else
    // The size is the digit count, negated for a negative int; most ints
    // have one digit at most.
    const Py_ssize_t size = Py_SIZE(obj);
    if (size == 0 || size == 1) {
        out = size == 0 ? 0 : number->ob_digit[0];
        return true;
    }
    if (size < 0) {
        return false;
    }
    return digits_to_size(number->ob_digit, static_cast<std::size_t>(size), out);
#endif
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
