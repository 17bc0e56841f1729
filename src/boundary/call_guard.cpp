#include "boundary/call_guard.hpp"

#include "boundary/fixed_texts.hpp"
#include "boundary/host_version.hpp"

namespace kiv::detail {

PyObject* raise_fault(const InternalFault& caught) noexcept {
    try {
        PyObject* cls = made_fault_class();
        if (cls == nullptr) {
            // Matching against no error at all is the caller's fault (PyPy's
            // ends the process), so the pending error is looked at first.
            PyObject* pending = PyErr_Occurred();
            if (pending != nullptr &&
                PyErr_GivenExceptionMatches(pending, PyExc_RecursionError) != 0) {
                // Refused for the depth of the stack, which Python code
                // chooses, not for a broken host: the caller gets that
                // RecursionError, as any call that deep may, and the next
                // fault asks again. The fault itself was reported already.
                return nullptr;
            }
            fault_with_pending_error(texts::class_failed);
        }
        PendingError::make(cls, caught.message()).raise();
        return nullptr;
    } catch (const InternalFault&) {
        // Reported where it was thrown.
        abort_at_boundary({});
    } catch (const std::bad_alloc&) {
        return raise_memory_error();
    } catch (...) {
        abort_at_boundary(texts::escaped_while_raising);
    }
}

PyObject* raise_memory_error() noexcept {
    if constexpr (!host::restores_bare_type) {
        return PyErr_NoMemory();
    }
    // The interpreter makes the instance from its own reserve.
    PyErr_Restore(Ref::borrow(PyExc_MemoryError).release(), nullptr, nullptr);
    return nullptr;
}

} // namespace kiv::detail
