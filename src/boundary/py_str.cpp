#include "boundary/py_str.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kiv {

Result<Ref> readable_str(PyObject* str) {
    Py_ssize_t size = 0;
    if (PyUnicode_AsUTF8AndSize(str, &size) != nullptr) {
        return Ref::borrow(str);
    }
    PendingError error = PendingError::capture();
    if (error && PyErr_GivenExceptionMatches(error.exception_type(), PyExc_MemoryError) != 0) {
        return error;
    }
    // Lone surrogates: drop the encoding error and spell them out lossily.
    const Ref bytes = expect_object(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    const char* data = PyBytes_AsString(bytes.get());
    const Py_ssize_t length = PyBytes_Size(bytes.get());
    if (data == nullptr || length < 0) {
        api_call_failed();
    }
    // The codec replaces each maximal invalid subsequence with one U+FFFD.
    Ref repaired(PyUnicode_DecodeUTF8(data, length, "replace"));
    if (!repaired) {
        return PendingError::from_failure();
    }
    return repaired;
}

namespace {

std::size_t total_size(std::initializer_list<std::string_view> pieces) {
    std::size_t total = 0;
    for (const std::string_view piece : pieces) {
        total += piece.size();
    }
    return total;
}

// Writes the ASCII `pieces` into the buffer `data` of a str whose characters
// take `kind` bytes each, from character `at` on; returns the character after
// them.
std::size_t put_ascii(void* data, int kind, std::size_t at,
                      std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        if (kind == PyUnicode_1BYTE_KIND) {
            // copy_n, as an empty piece's data() may be null, which memcpy
            // must not be given even for no bytes.
            std::copy_n(piece.data(), piece.size(), static_cast<char*>(data) + at);
        } else {
            for (std::size_t i = 0; i < piece.size(); ++i) {
                assert(static_cast<unsigned char>(piece[i]) < 0x80);
                PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(at + i),
                                static_cast<unsigned char>(piece[i]));
            }
        }
        at += piece.size();
    }
    return at;
}

} // namespace

Result<Ref> joined_str(std::initializer_list<std::string_view> prefix, PyObject* text,
                       std::string_view suffix) {
    const auto fixed = static_cast<Py_ssize_t>(total_size(prefix) + suffix.size());
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    // The fixed pieces are ASCII, so the text's widest character sets the
    // width of the whole. A length past the largest size is that size, which
    // the interpreter refuses with MemoryError as it refuses any too large.
    const Py_ssize_t total = length > PY_SSIZE_T_MAX - fixed ? PY_SSIZE_T_MAX : length + fixed;
    Ref joined(PyUnicode_New(total, PyUnicode_MAX_CHAR_VALUE(text)));
    if (!joined) {
        return PendingError::from_failure();
    }
    // Of the text's width, as the ASCII pieces do not widen it.
    const int kind = PyUnicode_KIND(joined.get());
    void* data = PyUnicode_DATA(joined.get());
    const std::size_t at = put_ascii(data, kind, 0, prefix);
    std::memcpy(static_cast<char*>(data) + at * static_cast<std::size_t>(kind),
                PyUnicode_DATA(text),
                static_cast<std::size_t>(length) * static_cast<std::size_t>(kind));
    put_ascii(data, kind, at + static_cast<std::size_t>(length), {suffix});
    return joined;
}

} // namespace kiv
