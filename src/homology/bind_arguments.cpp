/*
 * Composes the TypeErrors for calls that do not bind and fills the slots that speed up later
 * keyword matching. The inline binding loops in the header call in here only off the usual path,
 * and the first error returned ends the binding. Messages are built as C++ text from the table's
 * names and counts, except the one quoting a caller's keyword, which is built as a Python str. The
 * keyword slots are the only state kept between calls.
 */
#include "homology/bind_arguments.hpp"

#include "boundary/decimal.hpp"
#include "boundary/fixed_texts.hpp"
#include "boundary/internal_fault.hpp"
#include "boundary/py_str.hpp"

#include <string>

namespace kiv {
namespace {

// A table with an empty owner_class gives "betti_numbers()"; otherwise the class name and a dot
// come first.
std::string display_name(const ParameterTable& table) {
    std::string name;
    if (!table.owner_class.empty()) {
        name.append(table.owner_class).append(".");
    }
    name.append(table.function_name).append("()");
    return name;
}

void append_number(std::string& text, std::size_t value) {
    char buffer[24];
    text.append(format_decimal(value, buffer));
}

} // namespace

// The first interned spelling wins and its reference is never given back, which is what lets
// holds() compare addresses alone. A str that is not interned is passed over, as a later call may
// well bring a different object.
void KeywordSlot::remember(PyObject* keyword) noexcept {
    if (PyUnicode_CHECK_INTERNED(keyword) == 0) {
        return;
    }
#ifdef Py_GIL_DISABLED
    // A filled slot is only read: calls from many threads that miss it (a
    // different interned str of the same text) must not all write its line.
    if (load() != nullptr) {
        return;
    }
    PyObject* empty = nullptr;
    // Taken before the exchange, so that the slot never shows a pointer it holds no reference to.
    Py_INCREF(keyword);
    if (!name_.compare_exchange_strong(empty, keyword, std::memory_order_relaxed)) {
        Py_DECREF(keyword); // another thread filled the slot first
    }
#else
    if (name_ == nullptr) {
        Py_INCREF(keyword);
        name_ = keyword;
    }
#endif
}

namespace binding {

PendingError too_many_positional(const ParameterTable& table, Py_ssize_t nargs) {
    std::string message = display_name(table);
    message.append(" takes ");
    append_number(message, table.positional.size());
    message.append(" positional arguments but ");
    append_number(message, static_cast<std::size_t>(nargs));
    // The verb follows the number given, not the number accepted.
    message.append(nargs == 1 ? " was given" : " were given");
    return PendingError::make(PyExc_TypeError, std::move(message));
}

PendingError keyword_not_str(const ParameterTable& table) {
    std::string message = display_name(table);
    message.append(" keywords must be strings");
    return PendingError::make(PyExc_TypeError, std::move(message));
}

PendingError multiple_values(const ParameterTable& table, std::string_view keyword) {
    std::string message = display_name(table);
    message.append(" got multiple values for argument '").append(keyword).append("'");
    return PendingError::make(PyExc_TypeError, std::move(message));
}

PendingError unexpected_keyword(const ParameterTable& table, PyObject* keyword) {
    const Ref text(PyObject_Str(keyword));
    if (!text) {
        PendingError::discard_or_resume_fault();
        fault(texts::keyword_str_failed);
    }
    // A name may be any size: the message is made as a str, not as C++ text.
    Result<Ref> readable = readable_str(text.get());
    if (!readable.ok()) {
        return readable.take_error();
    }
    // The temporary from display_name() lives until this full expression ends, so the view of it
    // stays valid throughout the call.
    Result<Ref> message = joined_str({display_name(table), " got an unexpected keyword argument '"},
                                     readable.value().get(), "'");
    if (!message.ok()) {
        return message.take_error();
    }
    return PendingError::with_message(PyExc_TypeError, std::move(message.value()));
}

// `from` is the number of positional values, so the slots before it are already filled. Counting
// comes first because the plural and the separators depend on the total: two missing read "'a' and
// 'b'", three read "'a', 'b', and 'c'".
PendingError missing_positional(const ParameterTable& table, std::span<PyObject* const> slots,
                                std::size_t from) {
    std::size_t missing = 0;
    for (std::size_t i = from; i < slots.size(); ++i) {
        missing += slots[i] == nullptr ? 1U : 0U;
    }
    std::string message = display_name(table);
    message.append(" missing ");
    append_number(message, missing);
    message.append(missing == 1 ? " required positional argument: "
                                : " required positional arguments: ");
    std::size_t listed = 0;
    for (std::size_t i = from; i < slots.size(); ++i) {
        if (slots[i] != nullptr) {
            continue;
        }
        if (listed > 0) {
            if (missing > 2) {
                message.append(",");
            }
            message.append(listed + 1 == missing ? " and " : " ");
        }
        message.append("'").append(table.positional[i]).append("'");
        ++listed;
    }
    return PendingError::make(PyExc_TypeError, std::move(message));
}

std::size_t non_ascii_index(const ParameterTable& table, PyObject* keyword) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (data == nullptr) {
        PendingError::discard_or_resume_fault();
        // The count means no match, so bind_keywords() goes on to report an unexpected keyword.
        return table.positional.size();
    }
    return parameter_index(table, {data, static_cast<std::size_t>(size)});
}

} // namespace binding
} // namespace kiv
