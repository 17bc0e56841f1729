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

namespace detail {
// "00" to "99": two digits per division halves the divisions of a long number.
inline constexpr char digit_pairs[] = "00010203040506070809"
                                      "10111213141516171819"
                                      "20212223242526272829"
                                      "30313233343536373839"
                                      "40414243444546474849"
                                      "50515253545556575859"
                                      "60616263646566676869"
                                      "70717273747576777879"
                                      "80818283848586878889"
                                      "90919293949596979899";
} // namespace detail

// Decimal digits of `value` into the end of `buffer`; returns the first digit.
template <std::size_t N> char* format_decimal(std::size_t value, char (&buffer)[N]) noexcept {
    static_assert(N >= 20, "room for the digits of a 64-bit word");
    char* first = buffer + N;
    while (value >= 100) {
        const std::size_t pair = (value % 100) * 2;
        value /= 100;
        *--first = detail::digit_pairs[pair + 1];
        *--first = detail::digit_pairs[pair];
    }
    if (value >= 10) {
        *--first = detail::digit_pairs[value * 2 + 1];
        *--first = detail::digit_pairs[value * 2];
    } else {
        *--first = static_cast<char>('0' + value);
    }
    return first;
}

} // namespace kiv
