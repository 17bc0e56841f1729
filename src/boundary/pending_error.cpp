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
        PendingError::discard_or_resume_fault();
    }
    return std::string(texts::resumed);
}

// A fault raised here earlier and re-raised by Python code continues as the
// same fault: show where Python code had it, then rethrow.
[[noreturn]] void resume(Ref type, Ref value, Ref traceback) {
    std::string message = resumed_message(value.get());
    write_stderr(texts::resume_banner);
    write_stderr("\n");
    write_stderr(texts::stack_trace_line);
    write_stderr("\n");
    PyErr_Restore(type.release(), value.release(), traceback.release());
    PyErr_PrintEx(0);
    resume_fault(std::move(message));
}

} // namespace

PendingError::PendingError(Ref type, Ref value, Ref traceback)
    : state_(new State{std::move(type), std::move(value), std::move(traceback), {}}) {}

PendingError PendingError::make(PyObject* cls, std::string message) {
    PendingError error(Ref::borrow(cls), Ref(), Ref());
    error.state_->message = std::move(message);
    error.state_->described = true;
    return error;
}

PendingError PendingError::with_message(PyObject* cls, Ref message) {
    return {Ref::borrow(cls), std::move(message), Ref()};
}

PendingError PendingError::capture() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Ref owned_type(type);
    Ref owned_value(value);
    Ref owned_traceback(traceback);
    if (!owned_type) {
        return {};
    }
    // Without a fault class, nothing fetched can be one.
    if (owned_type.get() == existing_fault_class()) {
        resume(std::move(owned_type), std::move(owned_value), std::move(owned_traceback));
    }
    const bool plain =
        plain_class(owned_type.get()) && owned_value && PyUnicode_CheckExact(owned_value.get());
    PendingError error(std::move(owned_type), std::move(owned_value), std::move(owned_traceback));
    error.state_->plain = plain;
    return error;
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
    if (PyTuple_SetItem(args.get(), 0, message.release()) != 0) {
        api_call_failed();
    }
    return args;
}

void PendingError::normalise() {
    assert(state_ != nullptr);
    State& state = *state_;
    if (state.normalised) {
        return;
    }
    if (state.described) {
        state.value = argument_value(state.type.get(), state.message);
        state.described = false;
    }
    PyObject* type = state.type.release();
    PyObject* value = state.value.release();
    PyObject* traceback = state.traceback.release();
    PyErr_NormalizeException(&type, &value, &traceback);
    state.type = Ref(type);
    state.value = Ref(value);
    state.traceback = Ref(traceback);
    if (!state.type) {
        fault(texts::type_missing);
    }
    if (!state.value) {
        fault(texts::value_missing);
    }
    state.normalised = true;
    state.plain = false;
}

PyObject* PendingError::exception_type() {
    if (state_->plain) {
        return state_->type.get();
    }
    normalise();
    return state_->type.get();
}

PyObject* PendingError::exception_value() {
    normalise();
    return state_->value.get();
}

Ref PendingError::text() {
    if (state_->plain) {
        return Ref::borrow(state_->value.get());
    }
    Ref str(PyObject_Str(exception_value()));
    if (!str) {
        discard_or_resume_fault();
    }
    return str;
}

PendingError PendingError::exception_cause() {
    if (state_->plain) {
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
    PyException_SetCause(instance,
                         cause ? Ref::borrow(cause.exception_value()).release() : nullptr);
}

void PendingError::raise() && {
    assert(state_ != nullptr);
    State& state = *state_;
    if (state.described && !PyExceptionClass_Check(state.type.get())) {
        make(PyExc_TypeError, std::string(texts::not_an_exception)).raise();
        return;
    }
    Ref value =
        state.described ? argument_value(state.type.get(), state.message) : std::move(state.value);
    PyErr_Restore(state.type.release(), value.release(), state.traceback.release());
    state_.reset();
}

} // namespace kiv
