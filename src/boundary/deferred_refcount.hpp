// Reference counting of the objects that every call loads, on interpreters
// that run calls at once.
//
// A free-threaded interpreter counts a thread's references to an object that
// thread does not own in one shared, atomic count. Every call loads the
// function it calls, so a function object that all threads call has its
// shared count written by all of them on every call, and calls from many
// threads then run no faster than from one. The interpreter exempts its own
// such objects (the functions it makes from a module's method table, modules,
// code, classes) by deferring their reference counts; a function object made
// with PyCMethod_New gets no such treatment, so the module asks for it here.
//
// Per interpreter:
// - 3.14 and later, free-threaded: the public call, which defers the count
//   as the interpreter defers its own.
// - 3.13, free-threaded: no public call. The interpreter marks its own
//   objects for deferred counting and, once a second thread starts (or at
//   once, when one already has), makes every object so marked immortal
//   instead; this does the same, in the interpreter's own steps.
// - with the GIL: nothing. One thread runs at a time, and the objects and
//   their reference counts stay as they are.
#pragma once

#include "boundary/host_version.hpp"

#include <Python.h>
#include <cassert>

#if defined(Py_GIL_DISABLED) && !KIV_HOST_PUBLIC_DEFERRED_REFCOUNT
#include <cstdint>
#endif

namespace kiv {

#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX < KIV_HOST_FREE_THREADED_FIRST
#error "free-threaded builds start with CPython 3.13"
#endif

#if defined(Py_GIL_DISABLED) && !KIV_HOST_PUBLIC_DEFERRED_REFCOUNT
namespace deferred_detail {

// 3.13's flag for an object whose references are counted deferred
// (_PyGC_BITS_DEFERRED of its internal pycore_gc.h, the same in 3.13.0,
// 3.13.5 and 3.13.15). The steps below are those of 3.13.5's and 3.13.15's
// Objects/object.c (_PyObject_SetDeferredRefcount, _Py_SetImmortal). The
// object's header fields are public; the flag and the steps are not.
constexpr std::uint8_t deferred_flag = 64;

inline bool is_deferred(PyObject* object) noexcept {
    return (object->ob_gc_bits & deferred_flag) != 0;
}

} // namespace deferred_detail
#endif

// Has the interpreter count references to `object`, a new object of a type
// the collector tracks that this thread made and has not yet shared, as it
// counts them to the functions it makes itself. `owner` is the module the
// object belongs to, which the interpreter made and treated so. Cannot fail.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): both are objects, told by name.
inline void defer_refcount([[maybe_unused]] PyObject* object,
                           [[maybe_unused]] PyObject* owner) noexcept {
    assert(PyType_IS_GC(Py_TYPE(object)));
#if defined(Py_GIL_DISABLED) && KIV_HOST_PUBLIC_DEFERRED_REFCOUNT
    // 1 when deferred, 0 when the interpreter declined; never an error.
    static_cast<void>(PyUnstable_Object_EnableDeferredRefcount(object));
#elif defined(Py_GIL_DISABLED)
    using deferred_detail::deferred_flag;
    assert(_Py_IsOwnedByCurrentThread(object));
    assert(object->ob_ref_shared == 0);
    // A module is marked when it is made, and made immortal with the rest, so
    // the owner tells which way the interpreter counts now. Nothing between
    // this test and the writes below lets the interpreter stop this thread,
    // and with it the immortalising pass, which needs every thread stopped.
    assert(_Py_IsImmortal(owner) || deferred_detail::is_deferred(owner));
    if (_Py_IsImmortal(owner)) {
        // _Py_SetImmortal: out of the collector's sight, no owner thread,
        // the count that no increment or decrement changes.
        PyObject_GC_UnTrack(object);
        object->ob_tid = _Py_UNOWNED_TID;
        object->ob_ref_local = _Py_IMMORTAL_REFCNT_LOCAL;
        object->ob_ref_shared = 0;
        return;
    }
    // _PyObject_SetDeferredRefcount: the flag, one local reference that only
    // the collector accounts for, and the shared count marked queued, so that
    // other threads' decrements never queue it for merging.
    object->ob_gc_bits = static_cast<std::uint8_t>(object->ob_gc_bits | deferred_flag);
    object->ob_ref_local += 1;
    object->ob_ref_shared = _Py_REF_QUEUED;
#endif
}

} // namespace kiv
