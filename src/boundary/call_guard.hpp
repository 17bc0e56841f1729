// Fault containment for the three entries the interpreter calls: the one
// place that catches InternalFault, and turns it, or the PendingError an
// entry's body returned, into what the interpreter expects.
#pragma once

#include "boundary/fixed_texts.hpp"
#include "boundary/internal_fault.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/py_ref.hpp"

#include <Python.h>
#include <new>
#include <utility>

namespace kiv {

namespace detail {
PyObject* raise_fault(const InternalFault& caught) noexcept;
PyObject* raise_memory_error() noexcept;
} // namespace detail

// Runs an entry's body. Returns its object, or raises its PendingError or the
// fault exception and returns NULL. No C++ exception leaves this function.
template <class Body> PyObject* run_guarded(Body&& body) noexcept {
    try {
        Result<Ref> result = std::forward<Body>(body)();
        if (result.ok()) {
            return result.value().release();
        }
        std::move(result.error()).raise();
        return nullptr;
    } catch (const InternalFault& caught) {
        return detail::raise_fault(caught);
    } catch (const std::bad_alloc&) {
        // Running out of memory is the caller's error, not a fault.
        return detail::raise_memory_error();
    } catch (...) {
        abort_at_boundary(texts::foreign_exception);
    }
}

} // namespace kiv
