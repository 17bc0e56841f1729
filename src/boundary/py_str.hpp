// Python str objects to and from UTF-8 text.
#pragma once

#include "boundary/decimal.hpp"
#include "boundary/internal_fault.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/py_ref.hpp"

#include <Python.h>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <source_location>
#include <string_view>

namespace kiv {

// `str` as a str whose UTF-8 form exists: the object itself, or, when it holds
// lone surrogates, a copy in which each byte of their (surrogatepass)
// encoding reads as U+FFFD. The interpreter does the copying, so a text of
// any size fails as MemoryError, never as a fault.
Result<Ref> readable_str(PyObject* str);

// A new str: the ASCII `prefix` pieces, the characters of the str `text`,
// then the ASCII `suffix`, in one allocation; MemoryError when it cannot be
// made.
Result<Ref> joined_str(std::initializer_list<std::string_view> prefix, PyObject* text,
                       std::string_view suffix);

// A new str of the ASCII `pieces`, in one allocation; MemoryError when it
// cannot be made.
Result<Ref> ascii_str(std::initializer_list<std::string_view> pieces);

// A new str holding `text`, which must be valid UTF-8.
inline Ref new_str(std::string_view text,
                   std::source_location where = std::source_location::current()) {
    return expect_object(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), where);
}

// The decimal digits of `value` as a new str. One digit is the interpreter's
// cached one-character str, the one decoding it would give; more are written
// straight into a new ASCII str.
inline Ref decimal_str(std::size_t value,
                       std::source_location where = std::source_location::current()) {
    if (value < 10) {
        return expect_object(PyUnicode_FromOrdinal(static_cast<int>('0' + value)), where);
    }
    const std::size_t digits = decimal_digits(value);
    Ref str = expect_object(PyUnicode_New(static_cast<Py_ssize_t>(digits), 127), where);
    char* data = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(str.get()));
    [[maybe_unused]] const char* first = write_decimal(value, data + digits);
    assert(first == data);
    return str;
}

} // namespace kiv
