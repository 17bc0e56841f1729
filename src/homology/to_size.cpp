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

} // namespace

PendingError remap_argument_error(std::string_view name, PendingError error) {
    if (error.exception_type() != PyExc_TypeError) {
        return error;
    }
    Result<Ref> text = error.text();
    if (!text.ok()) {
        return text.take_error();
    }
    if (!text.value()) {
        fault("a formatting trait implementation returned an error: str() of the TypeError "
              "raised while converting an argument");
    }
    // Of any size: made as a str, not as C++ text. The cause is taken after.
    Result<Ref> message = joined_str(argument_prefix(name), text.value().get(), {});
    if (!message.ok()) {
        return message.take_error();
    }
    PendingError remapped = PendingError::with_message(PyExc_TypeError, std::move(message.value()));
    remapped.attach_cause(error.exception_cause());
    return remapped;
}

} // namespace kiv
