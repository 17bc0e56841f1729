/*
 * Moves errors between the interpreter's error indicator and values that can be inspected, given a
 * cause and handed back. Fetching goes through capture(), which rethrows a returning fault instead
 * of storing it, so callers of the fetching methods must expect InternalFault. Building the
 * exception instance is put off: text() and exception_cause() answer plain errors without one, and
 * otherwise go through normalise(). restore() gives the triple back. The indicator belongs to the
 * current thread, which must be attached to the interpreter.
 */
#include "boundary/pending_error.hpp"

#include "boundary/fixed_texts.hpp"
#include "boundary/internal_fault.hpp"

#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kiv {
namespace {

// Built-in classes whose instance made from a bare str is of that very class,
// reads as that str and has no cause: those the argument conversions raise.
bool plain_class(PyObject* type) noexcept {
    // Compared by identity, so subclasses do not pass: UnicodeDecodeError is a ValueError but
    // cannot be made from one str. KeyError is out too, since its str() shows the key quoted.
    return type == PyExc_TypeError || type == PyExc_OverflowError || type == PyExc_ValueError;
}

// The payload of a fault exception that came back from Python code: only a
// bare str value carries its own message.
std::string resumed_message(PyObject* value) {
    if (value != nullptr && PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
            return {data, static_cast<std::size_t>(size)};
        }
        // A str with lone surrogates has no UTF-8 form and leaves an error set; it is cleared here
        // and the fixed text is used.
        PendingError::discard_or_resume_fault();
    }
    return std::string(texts::resumed);
}

// A fault raised here earlier and re-raised by Python code continues as the
// same fault: show where Python code had it, then rethrow.
[[noreturn]] void resume(Ref type, Ref value, Ref traceback) {
    // Copied out first, because the references are given away to PyErr_Restore below.
    std::string message = resumed_message(value.get());
    write_stderr(texts::resume_banner);
    write_stderr("\n");
    write_stderr(texts::stack_trace_line);
    write_stderr("\n");
    PyErr_Restore(type.release(), value.release(), traceback.release());
    // Printing also clears the indicator, so the throw leaves no Python error behind; 0 keeps
    // sys.last_value and its companions unset.
    PyErr_PrintEx(0);
    resume_fault(std::move(message));
}

} // namespace

PendingError::PendingError(Ref type, Ref value, Ref traceback)
    : type_(std::move(type)), value_(std::move(value)), traceback_(std::move(traceback)),
      form_(Form::captured) {}

void PendingError::drop_standing() noexcept {
    PyErr_Clear();
}

PendingError PendingError::make(PyObject* cls, std::string message) {
    PendingError error(Ref::borrow(cls), Ref(), Ref());
    error.message_ = std::make_unique<std::string>(std::move(message));
    // The constructor marks every triple as captured, so the form is corrected here.
    error.form_ = Form::described;
    return error;
}

PendingError PendingError::with_message(PyObject* cls, Ref message) {
    return {Ref::borrow(cls), std::move(message), Ref()};
}

PendingError PendingError::without_cause(PyObject* cls, Ref message) {
    // Normalised as normalise() does, without its steps for other forms.
    PyObject* type = Ref::borrow(cls).release();
    PyObject* value = message.release();
    PyObject* traceback = nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    // Normalising may swap in another exception if calling the class raises, so ownership is taken
    // back only from the resulting pointers.
    PendingError error{Ref(type), Ref(value), Ref(traceback)};
    if (!error.type_) {
        fault(texts::type_missing);
    }
    if (!error.value_) {
        fault(texts::value_missing);
    }
    error.normalised_ = true;
    PyException_SetCause(error.value_.get(), nullptr);
    return error;
}

PendingError PendingError::capture() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Ref owned_type(type);
    Ref owned_value(value);
    Ref owned_traceback(traceback);
    // Must precede the class check: before the fault class exists, existing_fault_class() is NULL
    // and would equal a NULL type.
    if (!owned_type) {
        return {};
    }
    // Without a fault class, nothing fetched can be one.
    if (owned_type.get() == existing_fault_class()) {
        resume(std::move(owned_type), std::move(owned_value), std::move(owned_traceback));
    }
    // Worked out before the moves below empty both references. An exact str is required because a
    // subclass may define its own __str__.
    const bool plain =
        plain_class(owned_type.get()) && owned_value && PyUnicode_CheckExact(owned_value.get());
    PendingError error(std::move(owned_type), std::move(owned_value), std::move(owned_traceback));
    error.plain_ = plain;
    return error;
}

void PendingError::fetch_standing() {
    if (form_ == Form::standing) {
        // Standing is given up before fetching, so that if capture() throws, this object's
        // destructor does not clear the indicator.
        form_ = Form::none;
        type_ = Ref();
        *this = capture();
        assert(form_ == Form::captured);
    }
}

void PendingError::discard_or_resume_fault() {
    static_cast<void>(capture());
}

PendingError PendingError::from_failure() {
    PendingError error = capture();
    if (!error) {
        return make(PyExc_SystemError, std::string(texts::no_exception_set));
    }
    return error;
}

PendingError PendingError::from_exception(PyObject* obj) {
    if (PyExceptionInstance_Check(obj)) {
        return {Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj))), Ref::borrow(obj), Ref()};
    }
    if (PyExceptionClass_Check(obj)) {
        // With no value, normalising calls the class without arguments: ValueError becomes
        // ValueError().
        return {Ref::borrow(obj), Ref(), Ref()};
    }
    return make(PyExc_TypeError, std::string(texts::not_an_exception));
}

Ref PendingError::argument_value(PyObject* cls, std::string_view text) {
    Ref message = expect_object(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (cls != existing_fault_class()) {
        return message;
    }
    // The fault class is raised with an argument tuple, never a bare str.
    Ref args = expect_object(PyTuple_New(1));
    // PyTuple_SetItem takes over the reference even when it fails, hence the release.
    if (PyTuple_SetItem(args.get(), 0, message.release()) != 0) {
        api_call_failed();
    }
    return args;
}

void PendingError::normalise() {
    assert(form_ != Form::none);
    fetch_standing();
    if (normalised_) {
        // Returning early keeps the same instance, so pointers borrowed from earlier queries stay
        // valid.
        return;
    }
    if (form_ == Form::described) {
        value_ = argument_value(type_.get(), *message_);
        message_.reset();
        form_ = Form::captured;
    }
    PyObject* type = type_.release();
    PyObject* value = value_.release();
    PyObject* traceback = traceback_.release();
    PyErr_NormalizeException(&type, &value, &traceback);
    type_ = Ref(type);
    value_ = Ref(value);
    traceback_ = Ref(traceback);
    if (!type_) {
        fault(texts::type_missing);
    }
    if (!value_) {
        fault(texts::value_missing);
    }
    normalised_ = true;
    // The value is now an instance, not a str, so text() may no longer return it directly.
    plain_ = false;
}

PyObject* PendingError::normalised_type() {
    normalise();
    return type_.get();
}

PyObject* PendingError::exception_value() {
    normalise();
    return value_.get();
}

Ref PendingError::text() {
    // Fetching comes first because only capture() sets plain_.
    fetch_standing();
    if (plain_) {
        return Ref::borrow(value_.get());
    }
    Ref str(PyObject_Str(exception_value()));
    if (!str) {
        discard_or_resume_fault();
    }
    return str;
}

PendingError PendingError::exception_cause() {
    fetch_standing();
    if (plain_) {
        return {};
    }
    const Ref cause(PyException_GetCause(exception_value()));
    if (!cause) {
        return {};
    }
    return from_exception(cause.get());
}

void PendingError::attach_cause(PendingError cause) {
    PyObject* instance = exception_value();
    // PyException_SetCause takes over a reference, so a new one is made while `cause` keeps its
    // own.
    PyException_SetCause(instance,
                         cause ? Ref::borrow(cause.exception_value()).release() : nullptr);
}

void PendingError::restore() && {
    const Form form = std::exchange(form_, Form::none);
    if (form == Form::described && !PyExceptionClass_Check(type_.get())) {
        // make() does not check its class, so that happens here. The replacement is a TypeError, a
        // real exception class, so this branch is not entered a second time.
        make(PyExc_TypeError, std::string(texts::not_an_exception)).raise();
        return;
    }
    Ref value =
        form == Form::described ? argument_value(type_.get(), *message_) : std::move(value_);
    PyErr_Restore(type_.release(), value.release(), traceback_.release());
}

} // namespace kiv
