#include "boundary/py_str.hpp"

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
    // The fixed pieces are a few bytes; only the interpreter copies the text.
    const std::string head(prefix);
    const std::string tail(suffix);
    Ref joined(PyUnicode_FromFormat("%s%U%s", head.c_str(), text, tail.c_str()));
    if (!joined) {
        return PendingError::from_failure();
    }
    return joined;
}

} // namespace kiv
