/* The hand-written fast-call betti_numbers, shared by the C peers that differ
 * only in what their import does. Keyword names are compared by identity with
 * name_a and name_b first (interned by the peer that wants it; left NULL, the
 * comparison falls through to the text), as the interpreter's own argument
 * parser does; an exact-int fast path; digits written into a stack buffer. */
#ifndef BENCH_FASTCALL_H
#define BENCH_FASTCALL_H

#include "decimal.h"

#include <Python.h>

static PyObject* name_a;
static PyObject* name_b;

/* Any object with __index__; OverflowError below 0 or above SIZE_MAX. */
static int as_size(PyObject* obj, size_t* out) {
    size_t value;
    if (PyLong_CheckExact(obj)) {
        value = PyLong_AsSize_t(obj);
    } else {
        PyObject* index = PyNumber_Index(obj);
        if (index == NULL) {
            return -1;
        }
        value = PyLong_AsSize_t(index);
        Py_DECREF(index);
    }
    if (value == (size_t)-1 && PyErr_Occurred()) {
        return -1;
    }
    *out = value;
    return 0;
}

static PyObject** keyword_slot(PyObject* name, PyObject** a, PyObject** b) {
    if (name == name_a) {
        return a;
    }
    if (name == name_b) {
        return b;
    }
    if (PyUnicode_Check(name)) {
        if (PyUnicode_CompareWithASCIIString(name, "a") == 0) {
            return a;
        }
        if (PyUnicode_CompareWithASCIIString(name, "b") == 0) {
            return b;
        }
    }
    PyErr_Format(PyExc_TypeError, "betti_numbers() got an unexpected keyword argument '%S'", name);
    return NULL;
}

static PyObject* betti_numbers(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    (void)module;
    PyObject *a = NULL, *b = NULL;
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError,
                     "betti_numbers() takes 2 positional arguments but %zd "
                     "were given",
                     nargs);
        return NULL;
    }
    if (nargs > 0) {
        a = args[0];
    }
    if (nargs > 1) {
        b = args[1];
    }
    if (kwnames != NULL) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nkw; i++) {
            PyObject* name = PyTuple_GET_ITEM(kwnames, i);
            PyObject** slot = keyword_slot(name, &a, &b);
            if (slot == NULL) {
                return NULL;
            }
            if (*slot != NULL) {
                PyErr_Format(PyExc_TypeError,
                             "betti_numbers() got multiple values for "
                             "argument '%S'",
                             name);
                return NULL;
            }
            *slot = args[nargs + i];
        }
    }
    if (a == NULL || b == NULL) {
        PyErr_Format(PyExc_TypeError, "betti_numbers() missing required argument '%s'",
                     a == NULL ? "a" : "b");
        return NULL;
    }

    size_t x, y;
    if (as_size(a, &x) < 0 || as_size(b, &y) < 0) {
        return NULL;
    }
    return decimal_str(x + y);
}

#endif
