// What the module relies on that differs between interpreter versions, or
// that it copies from the interpreter, in one place.
//
// Each fact says which versions it was checked against. To take on a new
// version: read the places named under each fact in that version's sources
// (or headers), widen the range in the comment when nothing changed, and add
// a branch here when something did; then run the suite under it.
#pragma once

#include <Python.h>

// The first release of 3.`minor`, as PY_VERSION_HEX spells it; a macro, as
// the gates that change declarations are the preprocessor's.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): used in #if.
#define KIV_PY_3(minor) (0x03000000 | ((minor) << 16))

// PyPy implements the C API over objects of its own: an int has no digits to
// read in place, and type objects of Python classes leave their number slots
// empty. Checked against PyPy 7.3.11 (Python 3.9), 7.3.19 and 8.0.1 (3.11).
#if defined(PYPY_VERSION)
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): used in #if.
#define KIV_HOST_PYPY 1
#else
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): used in #if.
#define KIV_HOST_PYPY 0
#endif

// Before 3.11 the int object's layout is declared only in this header.
#if PY_VERSION_HEX < KIV_PY_3(11) && !KIV_HOST_PYPY
#include <longintrepr.h>
#endif

#include <cassert>
#include <cstddef>
#include <cstdint>

// 3.12 stores an int's sign and digit count in one tag (lv_tag), with public
// readers for the compact form; before it, the signed size is ob_size.
#define KIV_HOST_INT_TAGGED (PY_VERSION_HEX >= KIV_PY_3(12))

// Free-threaded builds start with 3.13; from 3.14 on a public call defers an
// object's reference count (PyUnstable_Object_EnableDeferredRefcount), where
// 3.13 takes the interpreter's own steps (see deferred_refcount.hpp).
#define KIV_HOST_FREE_THREADED_FIRST KIV_PY_3(13)
#define KIV_HOST_PUBLIC_DEFERRED_REFCOUNT (PY_VERSION_HEX >= KIV_PY_3(14))

namespace kiv::host {

// The module API version handed to PyModule_Create2: PYTHON_API_VERSION in
// Include/modsupport.h, 1013 in 3.9 to 3.15. An interpreter warns on import
// when a module passes a different one.
inline constexpr int module_api_version = 1013;

// PyNumber_Index's refusal of an object whose type has no __index__:
// "'%.200s' object cannot be interpreted as an integer" around the type's
// tp_name (Objects/abstract.c, 3.9 to 3.15; the text is in fixed_texts.hpp).
// The module makes this text itself for such an argument, which saves
// composing the refusal only to prefix it; on a version not checked yet it
// lets the interpreter refuse.
inline constexpr bool index_refusal_known = PY_VERSION_HEX < KIV_PY_3(16);
// The "%.200s": longer names are cut at this many bytes.
inline constexpr std::size_t index_refusal_name_limit = 200;

// Whether PyNumber_Index refuses `obj` at once, its type having no
// __index__. PyPy's type objects of Python classes leave nb_index empty even
// where the class defines __index__, and its refusal names some types other
// than by tp_name, so there only an exact str or float is known to be
// refused so (PyPy 7.3.11, 7.3.19 and 8.0.1).
inline bool index_refuses(PyObject* obj) {
#if KIV_HOST_PYPY
    // Compared directly: PyPy 3.11 makes PyFloat_CheckExact a host call.
    return Py_TYPE(obj) == &PyUnicode_Type || Py_TYPE(obj) == &PyFloat_Type;
#else
    const PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
    return number == nullptr || number->nb_index == nullptr;
#endif
}

// PyPy's PyErr_Fetch ends the process when called near the recursion limit
// (PyPy 7.3.11, 7.3.19 and 8.0.1), so there a RecursionError is left where
// the interpreter set it.
inline constexpr bool fetch_fails_near_recursion_limit = KIV_HOST_PYPY;

// PyPy gives a module made from a definition with an empty m_doc, and one
// made by PyModule_New, the module type's own doc rather than "" and None,
// so there the module sets __doc__ itself (PyPy 7.3.11 and 7.3.19).
inline constexpr bool module_doc_from_definition = !KIV_HOST_PYPY;

// An error restored as a type alone, its instance made when it is needed,
// ends PyPy's process (7.3.11 and 7.3.19), so there a MemoryError is raised
// by PyErr_NoMemory.
inline constexpr bool restores_bare_type = !KIV_HOST_PYPY;

#if KIV_HOST_PYPY

// PyPy's int has no digits in memory: the public reader that reports an
// out-of-range value without raising.
inline bool exact_int_value(PyObject* obj, std::size_t& out) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // An exact int cannot fail the read; an error here would be lost.
    assert(PyErr_Occurred() == nullptr);
    if (overflow != 0 || value < 0 ||
        static_cast<unsigned long long>(value) > static_cast<unsigned long long>(SIZE_MAX)) {
        return false;
    }
    out = static_cast<std::size_t>(value);
    return true;
}

#else

// Reading an exact int's value in place, as no public reader inlines it
// (3.12's PyUnstable_Long_CompactValue only reads a one-digit int). The
// layout is that of Include/cpython/longintrepr.h (Include/longintrepr.h
// before 3.11), checked against 3.9 to 3.15.

// The value of the digits `digits[0]` (least significant) to
// `digits[count - 1]` of a non-negative int, if it fits in a word.
inline bool digits_value(const digit* digits, std::size_t count, std::size_t& out) {
    std::size_t value = 0;
    // From the most significant digit; a normalised int's top digit is not
    // zero, so at most a word's worth of digits are read before it is too big.
    for (std::size_t i = count; i-- > 0;) {
        if (value > (SIZE_MAX >> PyLong_SHIFT)) {
            return false;
        }
        value = (value << PyLong_SHIFT) | digits[i];
    }
    out = value;
    return true;
}

// The value of the exact int `obj` into `out`, if it lies in 0 to SIZE_MAX.
inline bool exact_int_value(PyObject* obj, std::size_t& out) {
    const auto* number = reinterpret_cast<const PyLongObject*>(obj);
#if KIV_HOST_INT_TAGGED
    if (PyUnstable_Long_IsCompact(number)) {
        const Py_ssize_t compact = PyUnstable_Long_CompactValue(number);
        if (compact < 0) {
            return false;
        }
        out = static_cast<std::size_t>(compact);
        return true;
    }
    // Longer: the digit count sits above the sign bits of the tag, whose
    // sign is 0 for a positive int.
    const std::uintptr_t tag = number->long_value.lv_tag;
    if ((tag & _PyLong_SIGN_MASK) != 0) {
        return false;
    }
    return digits_value(number->long_value.ob_digit, tag >> _PyLong_NON_SIZE_BITS, out);
#else
    // The size is the digit count, negated for a negative int; most ints
    // have one digit at most.
    const Py_ssize_t size = Py_SIZE(obj);
    if (size == 0 || size == 1) {
        out = size == 0 ? 0 : number->ob_digit[0];
        return true;
    }
    if (size < 0) {
        return false;
    }
    return digits_value(number->ob_digit, static_cast<std::size_t>(size), out);
#endif
}

#endif // KIV_HOST_PYPY

} // namespace kiv::host
