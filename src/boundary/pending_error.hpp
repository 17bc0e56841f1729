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
// yet), captured (an exception triple taken from the interpreter) or standing
// (the interpreter's error indicator, left set). Movable, not copyable, and
// held in place, not on the heap; dropping one that was never raised
// releases what it holds.
class [[nodiscard]] PendingError {
  public:
    PendingError() noexcept = default;
    [[gnu::always_inline]] PendingError(PendingError&& other) noexcept
        : type_(std::move(other.type_)), value_(std::move(other.value_)),
          traceback_(std::move(other.traceback_)), message_(std::move(other.message_)),
          form_(std::exchange(other.form_, Form::none)), normalised_(other.normalised_),
          plain_(other.plain_) {}
    PendingError& operator=(PendingError&& other) noexcept {
        PendingError(std::move(other)).swap(*this);
        return *this;
    }
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    // Inlined, so that the compiler sees a moved-from error hold nothing.
    [[gnu::always_inline]] ~PendingError() {
        if (form_ == Form::standing) [[unlikely]] {
            drop_standing();
        }
    }

    // `cls` must live for the process: a built-in class or the fault class.
    static PendingError make(PyObject* cls, std::string message);
    // The same with a message that is already a str; `cls` is not the fault
    // class.
    static PendingError with_message(PyObject* cls, Ref message);
    // with_message(), then attach_cause() with none, in one step.
    static PendingError without_cause(PyObject* cls, Ref message);
    // Takes the interpreter's error indicator; empty when none was set. A
    // fault that came back through Python code is not taken: it is printed
    // with its Python stack and resumes, as InternalFault.
    static PendingError capture();
    // The interpreter's error indicator, set with class `cls` (what
    // PyErr_Occurred() gave), left where it is: for an error the host set
    // itself with a built-in class and a message, in a call that runs no
    // Python code (so never the fault class), and whose class normalising
    // therefore keeps. Fetched only when more than its class is asked for.
    static PendingError standing(PyObject* cls) noexcept {
        assert(cls != nullptr && cls == PyErr_Occurred());
        PendingError error;
        error.type_ = Ref::borrow(cls);
        error.form_ = Form::standing;
        return error;
    }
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
    explicit operator bool() const noexcept { return form_ != Form::none; }

    // Borrowed, after normalising (which keeps the class of a standing or a
    // plain error: those answer at once).
    PyObject* exception_type() {
        if (form_ == Form::standing || plain_) {
            return type_.get();
        }
        return normalised_type();
    }
    PyObject* exception_value(); // borrowed, after normalising
    // str() of the exception; an empty Ref when str() raised, in which case
    // that exception went through discard_or_resume_fault().
    Ref text();
    // The __cause__ of the exception, or an empty error when it has none.
    PendingError exception_cause();
    // Sets (or, given an empty error, clears) the exception's __cause__.
    void attach_cause(PendingError cause);
    // Hands the error, which must hold one, to the interpreter with
    // PyErr_Restore; a standing one is there already.
    void raise() && {
        assert(form_ != Form::none);
        if (form_ == Form::standing) {
            assert(PyErr_Occurred() == type_.get());
            form_ = Form::none;
            type_ = Ref();
            return;
        }
        std::move(*this).restore();
    }

    void swap(PendingError& other) noexcept {
        type_.swap(other.type_);
        value_.swap(other.value_);
        traceback_.swap(other.traceback_);
        message_.swap(other.message_);
        std::swap(form_, other.form_);
        std::swap(normalised_, other.normalised_);
        std::swap(plain_, other.plain_);
    }

  private:
    enum class Form : unsigned char { none, described, captured, standing };

    PendingError(Ref type, Ref value, Ref traceback);

    // A standing error becomes a captured one, fetched from the interpreter.
    void fetch_standing();
    // Clears the indicator of a standing error dropped unraised.
    [[gnu::cold]] static void drop_standing() noexcept;
    void normalise();
    PyObject* normalised_type();
    // raise() of a described or captured error.
    void restore() &&;
    // The exception's argument: the message, or a 1-tuple of it for the
    // fault class.
    static Ref argument_value(PyObject* cls, std::string_view text);

    Ref type_;
    Ref value_;
    Ref traceback_;
    // The described form's message, behind a pointer: only errors the module
    // composes as text have one, and the others move as five words.
    std::unique_ptr<std::string> message_;
    Form form_ = Form::none;
    bool normalised_ = false;
    // Captured, not normalised, of a class plain_class() accepts and with an
    // exact str value: normalising would make cls(value), of type cls,
    // reading as that str and without a cause, so the queries answer
    // without making it.
    bool plain_ = false;
};

// The value of an operation that may fail. `error` is non-empty on failure.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    Result(PendingError&& error) noexcept : error_(std::move(error)) {}

    bool ok() const noexcept { return !error_; }
    // Only on success.
    T& value() noexcept {
        assert(ok());
        return value_;
    }
    // Only on failure.
    PendingError& error() noexcept {
        assert(!ok());
        return error_;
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
