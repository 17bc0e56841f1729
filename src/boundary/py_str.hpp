// Python str objects to and from UTF-8 text.
#pragma once

#include "boundary/decimal.hpp"
#include "boundary/internal_fault.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/py_ref.hpp"

#include <Python.h>
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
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

// Copies the ASCII `text` to `to` and returns the end. A piece of constant
// size is copied without a call, and so is a short one (in two copies of a
// fixed size that may overlap), as most pieces of a message are a few bytes.
[[gnu::always_inline]] inline char* copy_ascii(std::string_view text, char* to) {
    const std::size_t size = text.size();
    const char* from = text.data();
    assert(std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    if (__builtin_constant_p(size) || size > 16) {
        // copy_n, as an empty piece's data() may be null, which memcpy must
        // not be given even for no bytes.
        return std::copy_n(from, size, to);
    }
    if (size >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + size - 2, from + size - 2, 2);
    } else if (size == 1) {
        *to = *from;
    }
    return to + size;
}

// A new str holding `text`, which must be valid UTF-8.
inline Ref new_str(std::string_view text,
                   std::source_location where = std::source_location::current()) {
    return expect_object(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), where);
}

// The decimal digits of `value` as a new str, or NULL with the interpreter's
// error set. One digit is the interpreter's cached one-character str, the
// one decoding it would give; more are written straight into a new ASCII str.
inline PyObject* decimal_str_or_null(std::size_t value) {
    if (value < 10) {
        return PyUnicode_FromOrdinal(static_cast<int>('0' + value));
    }
    const std::size_t digits = decimal_digits(value);
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(digits), 127);
    if (str == nullptr) [[unlikely]] {
        return nullptr;
    }
    char* data = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(str));
    [[maybe_unused]] const char* first = write_decimal(value, data + digits);
    assert(first == data);
    return str;
}

// The same as a Ref; the interpreter refusing it is a fault.
inline Ref decimal_str(std::size_t value,
                       std::source_location where = std::source_location::current()) {
    return expect_object(decimal_str_or_null(value), where);
}

} // namespace kiv
