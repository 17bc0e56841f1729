#include "boundary/call_guard.hpp"

namespace kiv::detail {

PyObject* raise_fault(const InternalFault& caught) noexcept {
    try {
        PendingError::make(fault_class(), caught.message()).raise();
        return nullptr;
    } catch (const InternalFault&) {
        // Reported where it was thrown.
        abort_at_boundary({});
    } catch (const std::bad_alloc&) {
        return raise_memory_error();
    } catch (...) {
        abort_at_boundary("a C++ exception escaped while a fault was being raised");
    }
}

PyObject* raise_memory_error() noexcept {
    // The interpreter makes the instance from its own reserve.
    PyErr_Restore(Ref::borrow(PyExc_MemoryError).release(), nullptr, nullptr);
    return nullptr;
}

} // namespace kiv::detail
