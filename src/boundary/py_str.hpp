// Python str objects to and from UTF-8 text.
#pragma once

#include "boundary/call_guard.hpp"
#include "boundary/py_ref.hpp"

#include <Python.h>
#include <source_location>
#include <string>
#include <string_view>

namespace kiv {

// Appends the UTF-8 form of a str; lone surrogates become U+FFFD, one per
// byte of their (surrogatepass) encoding.
void append_utf8(std::string& out, PyObject* str);

// The same for a str whose PyUnicode_AsUTF8AndSize just failed: its error,
// still set, goes through PendingError::discard_or_resume_fault().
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

} // namespace kiv
