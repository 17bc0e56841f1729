#include "homology/to_size.hpp"

#include "boundary/fixed_texts.hpp"
#include "boundary/internal_fault.hpp"
#include "boundary/py_str.hpp"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
            return PendingError::make(PyExc_OverflowError, std::string(texts::out_of_range));
        }
    }
    return static_cast<std::size_t>(value);
}

namespace {

constexpr std::string_view prefix_start = "argument '";
constexpr std::string_view prefix_end = "': ";

// The type's name as the refusal shows it, or nothing when the shortcut
// cannot promise the interpreter's text: a name past the limit is cut, and
// how a cut or a non-ASCII name decodes differs between versions.
std::optional<std::string_view> plain_type_name(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    std::size_t size = 0;
    for (; name[size] != '\0'; ++size) {
        if (size == host::index_refusal_name_limit ||
            static_cast<unsigned char>(name[size]) >= 0x80) {
            return std::nullopt;
        }
    }
    return std::string_view(name, size);
}

} // namespace

PendingError refused_index_error(std::string_view name, PyObject* obj) {
    if constexpr (!host::index_refusal_known) {
        // A version whose refusal text is not yet checked takes the general path.
        return {};
    }
    // What PyNumber_Index checks before it refuses: its refusal has no cause
    // and runs no Python code, so only its text need be made.
    const PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
    if (number != nullptr && number->nb_index != nullptr) {
        return {};
    }
    const std::optional<std::string_view> type_name = plain_type_name(obj);
    if (!type_name) {
        return {};
    }
    Result<Ref> message = ascii_str({prefix_start, name, prefix_end, texts::index_refusal_start,
                                     *type_name, texts::index_refusal_end});
    if (!message.ok()) {
        return message.take_error();
    }
    PendingError remapped = PendingError::with_message(PyExc_TypeError, std::move(message.value()));
    remapped.attach_cause({});
    return remapped;
}

PendingError remap_argument_error(std::string_view name, PendingError error) {
    if (error.exception_type() != PyExc_TypeError) {
        return error;
    }
    const Ref text = error.text();
    if (!text) {
        fault(texts::argument_str_failed);
    }
    Result<Ref> readable = readable_str(text.get());
    if (!readable.ok()) {
        return readable.take_error();
    }
    // Of any size: made as a str, not as C++ text. The cause is taken after.
    Result<Ref> message = joined_str({prefix_start, name, prefix_end}, readable.value().get(), {});
    if (!message.ok()) {
        return message.take_error();
    }
    PendingError remapped = PendingError::with_message(PyExc_TypeError, std::move(message.value()));
    remapped.attach_cause(error.exception_cause());
    return remapped;
}

} // namespace kiv
