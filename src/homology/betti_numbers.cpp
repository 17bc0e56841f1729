/*
 * Adds two integer arguments as platform words and returns the sum as a decimal str. The record's
 * handler runs call() under run_guarded; call() binds the arguments into slots, converts the
 * first, then the second, and returns the first error it meets. The keyword slots are shared by
 * every call, so a keyword str remembered in one call can be matched by identity in later ones.
 */
#include "homology/betti_numbers.hpp"

#include "boundary/call_guard.hpp"
#include "boundary/decimal.hpp"
#include "boundary/py_str.hpp"
#include "homology/bind_arguments.hpp"
#include "homology/to_size.hpp"

#include <array>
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

// The argument for parameter `name` as a word, into `out`; a failed
// conversion's error is remapped for that parameter. Inlined whole so that
// the usual case keeps the value in a register.
[[gnu::always_inline]] inline PendingError argument_to_size(PyObject* obj, std::string_view name,
                                                            std::size_t& out) {
    if (exact_int_to_size(obj, out)) {
        return {};
    }
    // An empty error here does not mean success, only that the shortcut does not apply, so
    // to_size() must still run.
    if (PendingError refused = refused_index_error(name, obj)) {
        return refused;
    }
    Result<std::size_t> general = to_size(obj);
    if (!general.ok()) {
        return remap_argument_error(name, general.take_error());
    }
    out = general.value();
    return {};
}

Result<Ref> call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Binding reads a null slot as "not given", so the slots must start out null.
    std::array<PyObject*, parameter_names.size()> slots{};
    if (PendingError error = bind_arguments(parameters, args, nargs, kwnames, slots)) {
        return error;
    }
    std::size_t a = 0;
    if (PendingError error = argument_to_size(slots[0], parameter_names[0], a)) {
        return error;
    }
    std::size_t b = 0;
    if (PendingError error = argument_to_size(slots[1], parameter_names[1], b)) {
        return error;
    }
    // Unsigned addition wraps: SIZE_MAX + 1 gives 0.
    return decimal_str(a + b);
}

PyObject* handler(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_guarded([&] { return call(args, nargs, kwnames); });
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
