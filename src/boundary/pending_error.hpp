// Error values: every operation returns its failure as a PendingError, and
// only the entry that received the call hands it to the interpreter.
#pragma once

#include "boundary/py_ref.hpp"

#include <Python.h>
#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kiv {

template <class T> class Result;

// Either empty (no error), described (a class and a message, no Python object
// yet) or captured (an exception triple taken from the interpreter). Movable,
// not copyable; dropping one that was never raised releases what it holds.
class [[nodiscard]] PendingError {
  public:
    PendingError() noexcept = default;
    PendingError(PendingError&&) noexcept = default;
    PendingError& operator=(PendingError&&) noexcept = default;
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    ~PendingError() = default;

    // `cls` must live for the process: a built-in class or the fault class.
    static PendingError make(PyObject* cls, std::string message);
    // The same with a message that is already a str; `cls` is not the fault
    // class.
    static PendingError with_message(PyObject* cls, Ref message);
    // Takes the interpreter's error indicator; empty when none was set. A
    // fault that came back through Python code is not taken: it is printed
    // with its Python stack and resumes, as InternalFault.
    static PendingError capture();
    // Clears the interpreter's error indicator, dropping the error it held,
    // for a caller that has its own answer to the failure. A fault that came
    // back through Python code is never dropped: it resumes, as in capture().
    static void discard_or_resume_fault();
    // For a call that reported failure: like capture(), but never empty.
    static PendingError from_failure();
    // An exception instance or class as a captured error; anything else is
    // the TypeError the interpreter gives for it.
    static PendingError from_exception(PyObject* obj);

    // True when this holds an error.
    explicit operator bool() const noexcept { return bool(state_); }

    PyObject* exception_type();  // borrowed, after normalising
    PyObject* exception_value(); // borrowed, after normalising
    // str() of the exception; an empty Ref when str() raised, in which case
    // that exception went through discard_or_resume_fault().
    Ref text();
    // The __cause__ of the exception, or an empty error when it has none.
    PendingError exception_cause();
    // Sets (or, given an empty error, clears) the exception's __cause__.
    void attach_cause(PendingError cause);
    // Hands the error, which must hold one, to the interpreter with
    // PyErr_Restore.
    void raise() &&;

  private:
    // Behind one pointer, so that an empty error costs a null check on the
    // success path.
    struct State {
        Ref type;
        Ref value;
        Ref traceback;
        std::string message; // described form only
        bool described = false;
        bool normalised = false;
        // Captured, not normalised, of a class plain_class() accepts and with
        // an exact str value: normalising would make cls(value), of type
        // cls, reading as that str and without a cause, so the queries
        // answer without making it.
        bool plain = false;
    };

    PendingError(Ref type, Ref value, Ref traceback);

    void normalise();
    // The exception's argument: the message, or a 1-tuple of it for the
    // fault class.
    static Ref argument_value(PyObject* cls, std::string_view text);

    std::unique_ptr<State> state_;
};

// The value of an operation that may fail. `error` is non-empty on failure.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    Result(PendingError error) noexcept : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_; }
    // Only on success.
    T& value() noexcept {
        assert(ok());
        return value_;
    }
    // Only on failure; leaves this result without its error.
    PendingError take_error() noexcept {
        assert(!ok());
        return std::move(error_);
    }

  private:
    T value_{};
    PendingError error_;
};

} // namespace kiv
