// Internal faults: broken internal expectations, not Python errors.
//
// A fault is reported on standard error where it happens and travels as
// InternalFault up to the call guard, which alone catches it. This is the
// lowest layer that knows the interpreter's error state: error values build
// on it, and the guard above both turns a fault into the fault exception.
#pragma once

#include "boundary/py_ref.hpp"

#include <Python.h>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace kiv {

class InternalFault {
  public:
    explicit InternalFault(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

  private:
    std::string message_;
};

// Writes straight to file descriptor 2, bypassing every buffer: fault
// diagnostics must get out even when the interpreter's streams cannot.
void write_stderr(std::string_view text) noexcept;

// Reports the fault on standard error, then throws it.
[[noreturn]] void fault(std::string_view message,
                        std::source_location where = std::source_location::current());

// Throws a fault that came back through Python code; it was reported when it
// first happened, so nothing is written again.
[[noreturn]] void resume_fault(std::string message);

// For a host call whose failure leaves the module no way on: faults with
// `message`, then ": ", then the type and text of the pending error, which is
// cleared, so that nothing but the report is printed and no state is left.
[[noreturn]] void
fault_with_pending_error(std::string_view message,
                         std::source_location where = std::source_location::current());

// For host calls treated as unable to fail: prints the pending error, then
// faults with "Python API call failed".
[[noreturn]] void api_call_failed(std::source_location where = std::source_location::current());

// A NULL result from a host call treated as unable to fail is api_call_failed().
inline Ref expect_object(PyObject* result,
                         std::source_location where = std::source_location::current()) {
    if (result == nullptr) [[unlikely]] {
        api_call_failed(where);
    }
    return Ref(result);
}

// The fault exception class when it has been made, else NULL. Only raising a
// fault makes it: until then nothing fetched can be it, so an identity check
// needs no class, and an error composed or captured near the recursion limit
// never asks the interpreter for one.
PyObject* existing_fault_class() noexcept;

// The fault exception class, made now when there is none and kept for the
// process; NULL, with the interpreter's error (if any) pending, when the
// interpreter refuses to make it. For raising a fault only.
PyObject* made_fault_class() noexcept;

// Ends the process after a last report, for a fault that cannot be turned
// into the fault exception. `unreported` is reported first unless empty.
[[noreturn]] void abort_at_boundary(std::string_view unreported) noexcept;

} // namespace kiv
