/*
 * Matches the arguments of a fast call to a function's parameters, leaving a borrowed reference in
 * one slot per parameter. Positional values are copied first, so a keyword that finds its slot
 * filled is a duplicate, and what is still empty after the keywords is missing. Each failure
 * becomes a TypeError returned as a PendingError; an empty PendingError means success. The slots
 * must start out null, since null is the only mark of a parameter not yet given.
 */
#include "homology/bind_arguments.hpp"

#include "boundary/call_guard.hpp"
#include "boundary/text.hpp"

#include <string>

namespace kiv {
namespace {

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
    // The digits sit at the end of the buffer, so the length runs from first to the buffer's end:
    // 12 fills the last two bytes and appends two characters.
    const char* first = format_decimal(value, buffer);
    text.append(first, static_cast<std::size_t>(buffer + sizeof buffer - first));
}

PendingError too_many_positional(const ParameterTable& table, Py_ssize_t nargs) {
    std::string message = display_name(table);
    message.append(" takes ");
    append_number(message, table.positional.size());
    message.append(" positional arguments but ");
    append_number(message, static_cast<std::size_t>(nargs));
    message.append(nargs == 1 ? " was given" : " were given");
    return PendingError::make(PyExc_TypeError, std::move(message));
}

PendingError multiple_values(const ParameterTable& table, std::string_view keyword) {
    std::string message = display_name(table);
    message.append(" got multiple values for argument '").append(keyword).append("'");
    return PendingError::make(PyExc_TypeError, std::move(message));
}

PendingError unexpected_keyword(const ParameterTable& table, PyObject* keyword) {
    // For an instance of a str subclass this can run Python code, so it can fail even though the
    // keyword is known to be a str.
    const Ref text(PyObject_Str(keyword));
    if (!text) {
        (void)PendingError::capture();
        fault("a formatting trait implementation returned an error: str() of a keyword name "
              "raised");
    }
    std::string message = display_name(table);
    message.append(" got an unexpected keyword argument '").append(utf8_of(text.get())).append("'");
    return PendingError::make(PyExc_TypeError, std::move(message));
}

PendingError missing_positional(const ParameterTable& table, std::span<PyObject*> slots,
                                std::size_t from) {
    // Counted before any name is written, because both the plural and the separators depend on the
    // total.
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
        // Two missing names read 'a' and 'b'; three read 'a', 'b', and 'c', where the comma comes
        // before every name but the first and "and" only before the last.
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

// Index of the parameter named by `keyword`, or the parameter count when no
// name matches (including names that have no UTF-8 form).
std::size_t parameter_index(const ParameterTable& table, PyObject* keyword,
                            std::string_view& spelled) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (data == nullptr) {
        (void)PendingError::capture();
        return table.positional.size();
    }
    // The view points into UTF-8 storage owned by the keyword object, so it is valid only while
    // that object lives. It stays unset when the encoding fails, but the index returned then leads
    // to the unexpected-keyword error, which does not read it.
    spelled = std::string_view(data, static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < table.positional.size(); ++i) {
        if (table.positional[i] == spelled) {
            return i;
        }
    }
    return table.positional.size();
}

PendingError bind_keywords(const ParameterTable& table, PyObject* const* values, PyObject* kwnames,
                           std::span<PyObject*> slots) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(keyword)) {
            std::string message = display_name(table);
            message.append(" keywords must be strings");
            return PendingError::make(PyExc_TypeError, std::move(message));
        }
        std::string_view spelled;
        const std::size_t index = parameter_index(table, keyword, spelled);
        if (index == table.positional.size()) {
            return unexpected_keyword(table, keyword);
        }
        // Filled by a positional value or by an earlier keyword: with parameters a and b, the call
        // f(1, a=2) has put 1 in slot 0 before a is looked up.
        if (slots[index] != nullptr) {
            return multiple_values(table, spelled);
        }
        slots[index] = values[k];
    }
    return {};
}

} // namespace

PendingError bind_arguments(const ParameterTable& table, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, std::span<PyObject*> slots) {
    const auto given = static_cast<std::size_t>(nargs);
    if (args != nullptr) {
        // Clamped to the slots so that surplus arguments are not written past their end; the count
        // is checked just after.
        const std::size_t copied = given < slots.size() ? given : slots.size();
        for (std::size_t i = 0; i < copied; ++i) {
            slots[i] = args[i];
        }
        if (given > table.positional.size()) {
            return too_many_positional(table, nargs);
        }
    }
    if (kwnames != nullptr) {
        // Keyword values follow the positional ones in the same array, so the value of keyword k
        // is args[nargs + k].
        if (PendingError error = bind_keywords(table, args + nargs, kwnames, slots)) {
            return error;
        }
    }
    // Slots below given were filled by position, so the search starts there. For f(b=2) with a and
    // b required, given is 0 and slot 0 is null, so only 'a' is reported.
    if (given < table.required_positional) {
        for (std::size_t i = given; i < table.required_positional; ++i) {
            if (slots[i] == nullptr) {
                return missing_positional(table, slots, given);
            }
        }
    }
    return {};
}

} // namespace kiv
