#include "boundary/internal_fault.hpp"

#include "boundary/backtrace.hpp"
#include "boundary/decimal.hpp"
#include "boundary/fixed_texts.hpp"
#include "boundary/process_once.hpp"
#include "boundary/write_all.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>

namespace kiv {
namespace {

constexpr const char* fault_class_doc =
    "Raised when native code that Python called into meets a fault it cannot recover from.\n"
    "\n"
    "It derives from BaseException, as SystemExit does, so that ordinary\n"
    "`except Exception` handlers let it pass and it usually travels up until\n"
    "the interpreter exits.";

constexpr const char* backtrace_variable = "KIV_BACKTRACE";

ProcessOnce fault_class_slot;
// Held for a whole report, so that reports from threads faulting at once do
// not interleave and exactly one of them carries the hint; reported_before is
// read and written only under it.
HostMutex report_mutex;
bool reported_before = false;

bool backtrace_requested() noexcept {
    const char* value = std::getenv(backtrace_variable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// One report per fault, written straight to file descriptor 2 before
// anything unwinds. The module starts no threads, and the threads it runs on
// carry no name of the module's giving.
void report(std::string_view message, const std::source_location& where,
            bool with_backtrace) noexcept {
    const std::lock_guard guard(report_mutex);
    char line[24];
    write_stderr(texts::report_heading);
    write_stderr("\n  thread:  (unnamed)\n  at:      ");
    write_stderr(where.file_name());
    write_stderr(":");
    write_stderr(format_decimal(where.line(), line));
    write_stderr("\n  message: ");
    write_stderr(message);
    write_stderr("\n");
    // The hint belongs to the first report only, and only when it has no
    // backtrace of its own.
    const bool first = !std::exchange(reported_before, true);
    if (with_backtrace || backtrace_requested()) {
        write_stderr("  backtrace:\n");
        write_backtrace_frames();
    } else if (first) {
        write_stderr("  hint:    ");
        write_stderr(texts::hint);
        write_stderr("\n");
    }
}

// "Type: text" of the interpreter's pending error, which is cleared. Raw
// fetches only: this runs where the fault class may not exist yet.
std::string take_pending_error() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        return std::string("SystemError: ").append(texts::no_exception_set);
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    const Ref owned_type(type);
    const Ref owned_value(value);
    const Ref owned_traceback(traceback);
    std::string summary =
        PyType_Check(type) ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "<not a type>";
    const Ref text(value != nullptr ? PyObject_Str(value) : nullptr);
    if (!text) {
        PyErr_Clear();
        return summary;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (data == nullptr) {
        // Lone surrogates; not worth a fallback in a diagnostic.
        PyErr_Clear();
        return summary;
    }
    if (size > 0) {
        summary.append(": ").append(data, static_cast<std::size_t>(size));
    }
    return summary;
}

} // namespace

void write_stderr(std::string_view text) noexcept {
    write_all(STDERR_FILENO, text);
}

void fault(std::string_view message, std::source_location where) {
    report(message, where, false);
    throw InternalFault(std::string(message));
}

void resume_fault(std::string message) {
    throw InternalFault(std::move(message));
}

void fault_with_pending_error(std::string_view message, std::source_location where) {
    std::string full(message);
    full.append(": ").append(take_pending_error());
    fault(full, where);
}

void api_call_failed(std::source_location where) {
    // A call may fail without setting an error, and printing none is
    // documented as a fatal error (PyPy's is one).
    if (PyErr_Occurred() != nullptr) {
        PyErr_Print();
    }
    fault(texts::api_call_failed, where);
}

PyObject* existing_fault_class() noexcept {
    return fault_class_slot.existing();
}

PyObject* made_fault_class() noexcept {
    return fault_class_slot.get([]() noexcept {
        return PyErr_NewExceptionWithDoc(texts::fault_class_name.data(), fault_class_doc,
                                         PyExc_BaseException, nullptr);
    });
}

void abort_at_boundary(std::string_view unreported) noexcept {
    if (!unreported.empty()) {
        report(unreported, std::source_location::current(), false);
    }
    report(texts::panic, std::source_location::current(), true);
    write_stderr(texts::abort_line);
    write_stderr("\n");
    std::abort();
}

} // namespace kiv
