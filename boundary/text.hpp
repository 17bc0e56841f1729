// UTF-8 texts crossing between the module and the interpreter.
#pragma once

#include "boundary/call_guard.hpp"
#include "boundary/py_ref.hpp"

#include <Python.h>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace kiv {

bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes `bytes`, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a str; lone surrogates become U+FFFD, one per
// byte of their (surrogatepass) encoding.
void append_utf8(std::string& out, PyObject* str);

// The same for a str whose PyUnicode_AsUTF8AndSize just failed (its error is
// still set, and is discarded).
void append_lossy_utf8(std::string& out, PyObject* str);

inline std::string utf8_of(PyObject* str) {
    std::string out;
    append_utf8(out, str);
    return out;
}

// A new str holding `text`, which must be valid UTF-8.
inline Ref new_str(std::string_view text,
                   std::source_location where = std::source_location::current()) {
    return expect_object(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), where);
}

// Decimal digits of `value` into the end of `buffer`; returns the first digit.
template <std::size_t N> char* format_decimal(std::size_t value, char (&buffer)[N]) noexcept {
    static_assert(N >= 20, "room for the digits of a 64-bit word");
    char* first = buffer + N;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return first;
}

} // namespace kiv
