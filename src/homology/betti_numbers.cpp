#include "homology/betti_numbers.hpp"

#include "boundary/call_guard.hpp"
#include "boundary/decimal.hpp"
#include "boundary/py_str.hpp"
#include "homology/bind_arguments.hpp"
#include "homology/to_size.hpp"

#include <array>
#include <source_location>
#include <span>
#include <string_view>

namespace kiv {
namespace {

using namespace std::string_view_literals;

constexpr std::array<std::string_view, 2> parameter_names{"a"sv, "b"sv};
constinit std::array<KeywordSlot, parameter_names.size()> seen_keywords{};

constexpr ParameterTable parameters{
    .function_name = "betti_numbers",
    .owner_class = {},
    .positional = parameter_names,
    .required_positional = 2,
    .seen = seen_keywords,
};

// The argument for parameter `name` as a word, for any object but an exact
// int in range; a failed conversion's error is remapped for that parameter.
[[gnu::always_inline]] inline Result<std::size_t> other_to_size(PyObject* obj,
                                                                std::string_view name) {
    // An exact int has __index__: there is nothing to refuse.
    if (!PyLong_CheckExact(obj)) {
        if (PendingError refused = refused_index_error(name, obj)) {
            return refused;
        }
    }
    // PyNumber_Index would hand back an exact int itself.
    Result<std::size_t> general = PyLong_CheckExact(obj) ? int_to_size(obj) : to_size(obj);
    if (!general.ok()) {
        remap_argument_error(name, general.error());
    }
    return general;
}

using Slots = std::span<PyObject* const, parameter_names.size()>;

// Where the usual path left a bound call: nothing converted yet; slot 0 no
// exact int in range; or slot 0 converted (into `a`) and slot 1 not.
enum class Start : unsigned char { bound, other_a, other_b };

// Steps 2 to 6 of a call, from the bound slots.
[[gnu::always_inline]] inline Result<Ref> convert(Slots slots, Start start, std::size_t a) {
    if (start == Start::other_a || (start == Start::bound && !exact_int_to_size(slots[0], a))) {
        Result<std::size_t> converted = other_to_size(slots[0], parameter_names[0]);
        if (!converted.ok()) {
            return std::move(converted.error());
        }
        a = converted.value();
    }
    std::size_t b = 0;
    if (start == Start::other_b || !exact_int_to_size(slots[1], b)) {
        Result<std::size_t> converted = other_to_size(slots[1], parameter_names[1]);
        if (!converted.ok()) {
            return std::move(converted.error());
        }
        b = converted.value();
    }
    return decimal_str(a + b);
}

// A call bound but not converted on the usual path, under the guard. Out of
// line, as are the next two, so that the usual call keeps none of their
// registers.
[[gnu::noinline]] PyObject* guarded_convert(Slots slots, Start start, std::size_t a) {
    return run_guarded([&] { return convert(slots, start, a); });
}

// Any call the usual path does not bind, bound from empty slots under the
// guard.
[[gnu::noinline]] PyObject* guarded_call(PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
    return run_guarded([&]() -> Result<Ref> {
        std::array<PyObject*, parameter_names.size()> slots{};
        if (PendingError error = bind_arguments(parameters, args, nargs, kwnames, slots)) {
            return error;
        }
        return convert(slots, Start::bound, 0);
    });
}

// The result str refused on the usual path: the fault convert() reports.
[[gnu::noinline, gnu::cold]] PyObject* result_refused(std::source_location where) {
    return run_guarded([&]() -> Result<Ref> { api_call_failed(where); });
}

// The usual call: bound with nothing to report and both arguments exact
// ints in range, then formatted. Anything else goes on, out of line and
// under the guard, from where the usual path stopped, so that no argument is
// read twice.
PyObject* handler(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, parameter_names.size()> slots{};
    if (!bind_usual(parameters, args, nargs, kwnames, slots)) [[unlikely]] {
        return guarded_call(args, nargs, kwnames);
    }
    std::size_t a = 0;
    if (!exact_int_to_size(slots[0], a)) [[unlikely]] {
        return guarded_convert(slots, Start::other_a, 0);
    }
    std::size_t b = 0;
    if (!exact_int_to_size(slots[1], b)) [[unlikely]] {
        return guarded_convert(slots, Start::other_b, a);
    }
    if (PyObject* str = decimal_str_or_null(a + b)) [[likely]] {
        return str;
    }
    return result_refused(std::source_location::current());
}

} // namespace

// The flags must match the handler's real signature, since the cast to PyCFunction hides it from
// the compiler.
const FunctionRecord betti_numbers_record{
    .name = "betti_numbers\0"sv,
    .handler = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&handler)),
    .flags = METH_FASTCALL | METH_KEYWORDS,
    .doc = "betti_numbers(a, b)\n--\n\n\0"sv,
};

} // namespace kiv
