#include "boundary/call_guard.hpp"

#include "boundary/fixed_texts.hpp"

namespace kiv::detail {

PyObject* raise_fault(const InternalFault& caught) noexcept {
    try {
        PyObject* cls = made_fault_class();
        if (cls == nullptr) {
            if (PyErr_GivenExceptionMatches(PyErr_Occurred(), PyExc_RecursionError) != 0) {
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
    // The interpreter makes the instance from its own reserve.
    PyErr_Restore(Ref::borrow(PyExc_MemoryError).release(), nullptr, nullptr);
    return nullptr;
}

} // namespace kiv::detail
