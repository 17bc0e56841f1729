/*
 * Reads a size_t from a Python object by way of its integer index, and rewords a failed
 * conversion's TypeError to name the argument. Errors travel as PendingError values, taken out of
 * the interpreter's error state.
 */
#include "homology/to_size.hpp"

#include "boundary/call_guard.hpp"

#include <climits>
#include <cstdint>
#include <string>

namespace kiv {

Result<std::size_t> index_to_size(PyObject* obj) {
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
    // Needed only where size_t is narrower than the 64-bit read: with 32 bits, 4294967296 would
    // otherwise be cut to 0 by the cast below.
    if constexpr (sizeof(std::size_t) < sizeof(unsigned long long)) {
        if (value > SIZE_MAX) {
            return PendingError::make(PyExc_OverflowError,
                                      "out of range integral type conversion attempted");
        }
    }
    return static_cast<std::size_t>(value);
}

PendingError remap_argument_error(std::string_view name, PendingError error) {
    if (error.exception_type() != PyExc_TypeError) {
        return error;
    }
    const std::optional<std::string> text = error.text();
    if (!text) {
        fault("a formatting trait implementation returned an error: str() of the TypeError "
              "raised while converting an argument");
    }
    std::string message("argument '");
    message.append(name).append("': ").append(*text);
    PendingError remapped = PendingError::make(PyExc_TypeError, std::move(message));
    // The replacement is a new exception, so the original's cause must be carried over or the
    // traceback would lose it.
    remapped.attach_cause(error.exception_cause());
    return remapped;
}

} // namespace kiv
