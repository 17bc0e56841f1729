#include "boundary/py_str.hpp"

#include "boundary/pending_error.hpp"
#include "boundary/utf8.hpp"

namespace kiv {

void append_utf8(std::string& out, PyObject* str) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(str, &size)) {
        out.append(data, static_cast<std::size_t>(size));
        return;
    }
    append_lossy_utf8(out, str);
}

void append_lossy_utf8(std::string& out, PyObject* str) {
    // Lone surrogates: drop the encoding error and spell them out lossily.
    PendingError::discard_or_resume_fault();
    const Ref bytes = expect_object(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    const char* data = PyBytes_AsString(bytes.get());
    const Py_ssize_t length = PyBytes_Size(bytes.get());
    if (data == nullptr || length < 0) {
        api_call_failed();
    }
    out.append(utf8_lossy({data, static_cast<std::size_t>(length)}));
}

} // namespace kiv
