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
    if (PyLong_CheckExact(obj)) {
        // PyNumber_Index would hand back this same object.
        return int_to_size(obj);
    }
    const Ref index(PyNumber_Index(obj));
    if (!index) {
        if constexpr (host::fetch_fails_near_recursion_limit) {
            // Passed on unchanged, as every error but a TypeError is: left
            // standing, as fetching it there would end the process.
            PyObject* cls = PyErr_Occurred();
            if (cls == PyExc_RecursionError) {
                return PendingError::standing(cls);
            }
        }
        return PendingError::from_failure();
    }
    return int_to_size(index.get());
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
    if (!host::index_refuses(obj)) {
        return {};
    }
    const std::optional<std::string_view> type_name = plain_type_name(obj);
    if (!type_name) {
        return {};
    }
    // One ASCII str, its constant pieces copied as constants.
    const std::size_t size = prefix_start.size() + name.size() + prefix_end.size() +
                             texts::index_refusal_start.size() + type_name->size() +
                             texts::index_refusal_end.size();
    Ref message(PyUnicode_New(static_cast<Py_ssize_t>(size), 127));
    if (!message) {
        return PendingError::from_failure();
    }
    char* at = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(message.get()));
    at = copy_ascii(prefix_start, at);
    at = copy_ascii(name, at);
    at = copy_ascii(prefix_end, at);
    at = copy_ascii(texts::index_refusal_start, at);
    at = copy_ascii(*type_name, at);
    copy_ascii(texts::index_refusal_end, at);
    return PendingError::without_cause(PyExc_TypeError, std::move(message));
}

void remap_type_error(std::string_view name, PendingError& error) {
    const Ref text = error.text();
    if (!text) {
        fault(texts::argument_str_failed);
    }
    Result<Ref> readable = readable_str(text.get());
    if (!readable.ok()) {
        error = readable.take_error();
        return;
    }
    // Of any size: made as a str, not as C++ text. The cause is taken after.
    Result<Ref> message = joined_str({prefix_start, name, prefix_end}, readable.value().get(), {});
    if (!message.ok()) {
        error = message.take_error();
        return;
    }
    PendingError remapped = PendingError::with_message(PyExc_TypeError, std::move(message.value()));
    remapped.attach_cause(error.exception_cause());
    error = std::move(remapped);
}

} // namespace kiv
