// Binding a fast call's arguments to a function's parameters.
//
// The binding loop is inline so that a function's constant ParameterTable
// folds into it; every error is composed out of line.
#pragma once

#include "boundary/pending_error.hpp"

#include <Python.h>
#include <algorithm>
#ifdef Py_GIL_DISABLED
#include <atomic>
#endif
#include <cassert>
#include <cstddef>
#include <span>
#include <string_view>

namespace kiv {

// A parameter's name as a caller's keyword passed it, interned. The
// interpreter passes the keyword names of a call as written in the source as
// the same interned strs on every call, so comparing by identity first
// usually settles a name. The slot keeps its str alive for the process, so
// no other object can take its address: identity means the same text. An
// empty slot matches nothing.
class KeywordSlot {
  public:
    constexpr KeywordSlot() noexcept = default;

    bool holds(PyObject* keyword) const noexcept { return load() == keyword; }
    // Keeps `keyword`, a str that spells the parameter's name, when it is
    // interned and the slot is still empty.
    void remember(PyObject* keyword) noexcept;

  private:
#ifdef Py_GIL_DISABLED
    // Only compared, never followed: a relaxed load is enough.
    PyObject* load() const noexcept {
        return name_.load(std::memory_order_relaxed);
    }
    std::atomic<PyObject*> name_{nullptr};
#else
    PyObject* load() const noexcept {
        return name_;
    }
    PyObject* name_ = nullptr;
#endif
};

// Static description of a function's parameters. Binding supports what its
// functions declare: every parameter positional-or-keyword and required, no
// keyword-only parameters, no extra positional or keyword arguments.
struct ParameterTable {
    std::string_view function_name;
    std::string_view owner_class; // empty: a module-level function
    std::span<const std::string_view> positional;
    std::size_t required_positional; // the first this many; at most all of them
    std::span<KeywordSlot> seen;     // one per positional parameter
};

namespace binding {

PendingError too_many_positional(const ParameterTable& table, Py_ssize_t nargs);
PendingError keyword_not_str(const ParameterTable& table);
PendingError unexpected_keyword(const ParameterTable& table, PyObject* keyword);
PendingError multiple_values(const ParameterTable& table, std::string_view keyword);
PendingError missing_positional(const ParameterTable& table, std::span<PyObject* const> slots,
                                std::size_t from);
// parameter_index() of a keyword name that is not compact ASCII, through its
// UTF-8 bytes; a name with none (lone surrogates) matches nothing, and the
// interpreter's error goes through PendingError::discard_or_resume_fault().
std::size_t non_ascii_index(const ParameterTable& table, PyObject* keyword);

// Parameter names are a byte or two: a plain loop beats a call to memcmp.
constexpr bool same_bytes(std::string_view left, std::string_view right) noexcept {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

// Index of the parameter named `spelled`, or the parameter count.
constexpr std::size_t parameter_index(const ParameterTable& table,
                                      std::string_view spelled) noexcept {
    for (std::size_t i = 0; i < table.positional.size(); ++i) {
        if (same_bytes(table.positional[i], spelled)) {
            return i;
        }
    }
    return table.positional.size();
}

// Index of the parameter a keyword name (a str) binds to, or the count.
inline std::size_t keyword_index(const ParameterTable& table, PyObject* keyword) {
    if (PyUnicode_IS_COMPACT(keyword) && PyUnicode_IS_ASCII(keyword)) {
        // One byte per character, and those bytes are its UTF-8 form, as
        // PyUnicode_AsUTF8AndSize would give it. (Tested in the order
        // PyUnicode_DATA tests, so that the compiler reuses both answers.)
        const auto* data = static_cast<const char*>(PyUnicode_DATA(keyword));
        return parameter_index(table,
                               {data, static_cast<std::size_t>(PyUnicode_GET_LENGTH(keyword))});
    }
    return non_ascii_index(table, keyword);
}

// Index of the parameter whose slot holds `keyword`, or the count.
inline std::size_t seen_index(const ParameterTable& table, PyObject* keyword) noexcept {
    for (std::size_t i = 0; i < table.seen.size(); ++i) {
        if (table.seen[i].holds(keyword)) {
            return i;
        }
    }
    return table.seen.size();
}

// Inlined whole, so that the function's constant table folds into the name
// comparisons (clang would otherwise keep it out of line).
[[gnu::always_inline]] inline PendingError bind_keywords(const ParameterTable& table,
                                                         PyObject* const* values, PyObject* kwnames,
                                                         std::span<PyObject*> slots) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        std::size_t index = seen_index(table, keyword);
        if (index == table.positional.size()) {
            if (!PyUnicode_Check(keyword)) {
                return keyword_not_str(table);
            }
            index = keyword_index(table, keyword);
            if (index == table.positional.size()) {
                return unexpected_keyword(table, keyword);
            }
            table.seen[index].remember(keyword);
        }
        if (slots[index] != nullptr) {
            // The name matched byte for byte, so it reads as the parameter's.
            return multiple_values(table, table.positional[index]);
        }
        // The analyzer assumes `values` may be null: it is the call's argument
        // vector past the positional values, never null when kwnames is given.
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
        slots[index] = values[k];
    }
    return {};
}

} // namespace binding

// The usual call bound with nothing to check or report: positional values,
// then keyword names that are the very strs a slot remembers, each for a
// parameter not yet filled, and every parameter given. False for anything
// else, with `slots` partly filled; bind_arguments() then binds the call
// again from empty slots, which changes nothing, as this makes no host call.
[[gnu::always_inline]] inline bool bind_usual(const ParameterTable& table, PyObject* const* args,
                                              Py_ssize_t nargs, PyObject* kwnames,
                                              std::span<PyObject*> slots) noexcept {
    const auto given = static_cast<std::size_t>(nargs);
    const std::size_t count = table.positional.size();
    if (kwnames == nullptr) {
        if (given != count) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            slots[i] = args[i];
        }
        return true;
    }
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    if (given > count || given + static_cast<std::size_t>(keywords) != count) {
        return false;
    }
    for (std::size_t i = 0; i < given; ++i) {
        slots[i] = args[i];
    }
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        const std::size_t index = binding::seen_index(table, PyTuple_GET_ITEM(kwnames, k));
        if (index == count || slots[index] != nullptr) {
            return false;
        }
        slots[index] = args[nargs + k];
    }
    return true;
}

// Fills `slots` (one per positional parameter, initially empty) with borrowed
// references: positional values first, then keywords in order, then a check
// that nothing required is missing. The first failure ends binding. Inlined
// whole, as bind_keywords is, for the caller's constant table.
[[gnu::always_inline]] inline PendingError bind_arguments(const ParameterTable& table,
                                                          PyObject* const* args, Py_ssize_t nargs,
                                                          PyObject* kwnames,
                                                          std::span<PyObject*> slots) {
    assert(slots.size() == table.positional.size());
    assert(table.seen.size() == table.positional.size());
    assert(table.required_positional <= table.positional.size());
    assert(std::ranges::all_of(slots, [](PyObject* slot) { return slot == nullptr; }));
    const auto given = static_cast<std::size_t>(nargs);
    if (kwnames == nullptr && given == table.positional.size()) {
        // Every parameter given by position, nothing else to check: the
        // usual call, as the interpreter's own argument parser takes it.
        for (std::size_t i = 0; i < given; ++i) {
            slots[i] = args[i];
        }
        return {};
    }
    if (args != nullptr) {
        // Bounded by the table, not by nargs, so that the loop unrolls.
        for (std::size_t i = 0; i < table.positional.size(); ++i) {
            if (i < given) {
                slots[i] = args[i];
            }
        }
        if (given > table.positional.size()) {
            return binding::too_many_positional(table, nargs);
        }
    }
    if (kwnames != nullptr) {
        if (PendingError error = binding::bind_keywords(table, args + nargs, kwnames, slots)) {
            return error;
        }
    }
    for (std::size_t i = 0; i < table.required_positional; ++i) {
        if (i >= given && slots[i] == nullptr) {
            return binding::missing_positional(table, slots, given);
        }
    }
    return {};
}

} // namespace kiv
