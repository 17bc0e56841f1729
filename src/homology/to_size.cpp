#include "homology/to_size.hpp"

#include "boundary/call_guard.hpp"
#include "boundary/py_str.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace kiv {

Result<std::size_t> to_size(PyObject* obj) {
    const Ref index(PyNumber_Index(obj));
    if (!index) {
        return PendingError::from_failure();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == ULLONG_MAX) {
        // All ones is also a valid result; only a set error makes it one.
        if (PendingError error = PendingError::capture()) {
            return error;
        }
    }
    if constexpr (sizeof(std::size_t) < sizeof(unsigned long long)) {
        if (value > SIZE_MAX) {
            return PendingError::make(PyExc_OverflowError,
                                      "out of range integral type conversion attempted");
        }
    }
    return static_cast<std::size_t>(value);
}

namespace {

constexpr std::string_view prefix_start = "argument '";
constexpr std::string_view prefix_end = "': ";

std::string argument_prefix(std::string_view name) {
    std::string message(prefix_start);
    message.append(name).append(prefix_end);
    return message;
}

// An exact TypeError the interpreter raised with a bare str: normalising it
// would make an instance that reads as `plain` and has no cause, so the
// remapped error is composed without making one.
PendingError remap_plain_type_error(std::string_view name, PendingError error, PyObject* plain) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(plain, &size);
    const std::string_view text(data, data != nullptr ? static_cast<std::size_t>(size) : 0);
    char buffer[256];
    if (data != nullptr &&
        prefix_start.size() + name.size() + prefix_end.size() + text.size() <= sizeof buffer) {
        // The usual case composes on the stack.
        char* end = std::copy(prefix_start.begin(), prefix_start.end(), buffer);
        end = std::copy(name.begin(), name.end(), end);
        end = std::copy(prefix_end.begin(), prefix_end.end(), end);
        end = std::copy(text.begin(), text.end(), end);
        error.redescribe_normalised(PyExc_TypeError,
                                    {buffer, static_cast<std::size_t>(end - buffer)});
    } else {
        std::string message = argument_prefix(name);
        if (data != nullptr) {
            message.append(text);
        } else {
            append_lossy_utf8(message, plain);
        }
        error.redescribe_normalised(PyExc_TypeError, message);
    }
    error.attach_cause({});
    return error;
}

} // namespace

PendingError remap_argument_error(std::string_view name, PendingError error) {
    if (PyObject* plain = error.unnormalised_message(PyExc_TypeError)) {
        return remap_plain_type_error(name, std::move(error), plain);
    }
    if (error.exception_type() != PyExc_TypeError) {
        return error;
    }
    const std::optional<std::string> text = error.text();
    if (!text) {
        fault("a formatting trait implementation returned an error: str() of the TypeError "
              "raised while converting an argument");
    }
    std::string message = argument_prefix(name);
    message.append(*text);
    PendingError remapped = PendingError::make(PyExc_TypeError, std::move(message));
    remapped.attach_cause(error.exception_cause());
    return remapped;
}

} // namespace kiv
