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

// TypeError "argument '<name>': " + `text` (a str from readable_str(), of
// any size: the interpreter composes it), then caused by the cause of
// `original`, or by nothing when there is none.
PendingError prefixed_type_error(std::string_view name, PyObject* text, PendingError* original) {
    Result<Ref> message = joined_str(argument_prefix(name), text, {});
    if (!message.ok()) {
        return message.take_error();
    }
    PendingError remapped = PendingError::with_message(PyExc_TypeError, std::move(message.value()));
    remapped.attach_cause(original != nullptr ? original->exception_cause() : PendingError());
    return remapped;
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
        error.attach_cause({});
        return error;
    }
    if (data == nullptr) {
        // Lone surrogates, or no memory for the UTF-8 form: readable_str()
        // tells them apart when it tries again.
        PendingError::discard_or_resume_fault();
    }
    Result<Ref> readable = readable_str(plain);
    if (!readable.ok()) {
        return readable.take_error();
    }
    return prefixed_type_error(name, readable.value().get(), nullptr);
}

} // namespace

PendingError remap_argument_error(std::string_view name, PendingError error) {
    if (PyObject* plain = error.unnormalised_message(PyExc_TypeError)) {
        return remap_plain_type_error(name, std::move(error), plain);
    }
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
    return prefixed_type_error(name, text.value().get(), &error);
}

} // namespace kiv
