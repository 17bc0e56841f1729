#include "boundary/py_str.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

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

Result<Ref> joined_str(std::string_view prefix, PyObject* text, std::string_view suffix) {
    const auto fixed = static_cast<Py_ssize_t>(prefix.size() + suffix.size());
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
    const auto kind = static_cast<std::size_t>(PyUnicode_KIND(joined.get()));
    auto* data = static_cast<unsigned char*>(PyUnicode_DATA(joined.get()));
    const auto put_ascii = [&](std::string_view piece, std::size_t at) {
        if (kind == 1) {
            // copy_n, as an empty piece's data() may be null, which memcpy
            // must not be given even for no bytes.
            std::copy_n(piece.data(), piece.size(), data + at);
            return;
        }
        for (std::size_t i = 0; i < piece.size(); ++i) {
            assert(static_cast<unsigned char>(piece[i]) < 0x80);
            PyUnicode_WRITE(static_cast<int>(kind), data, static_cast<Py_ssize_t>(at + i),
                            static_cast<unsigned char>(piece[i]));
        }
    };
    put_ascii(prefix, 0);
    std::memcpy(data + prefix.size() * kind, PyUnicode_DATA(text),
                static_cast<std::size_t>(length) * kind);
    put_ascii(suffix, prefix.size() + static_cast<std::size_t>(length));
    return joined;
}

} // namespace kiv
