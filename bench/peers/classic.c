/* betti_numbers in the classic style: a tuple and a dict of arguments parsed
 * by PyArg_ParseTupleAndKeywords. No format unit reads a size_t with a range
 * check ("n" is signed, "k" and "K" mask silently), so each argument goes
 * through a converter that does what size_t conversion means. */
#define PY_SSIZE_T_CLEAN
#include "decimal.h"

#include <Python.h>

static int size_converter(PyObject* obj, void* out) {
    PyObject* index = PyNumber_Index(obj);
    if (index == NULL) {
        return 0;
    }
    size_t value = PyLong_AsSize_t(index);
    Py_DECREF(index);
    if (value == (size_t)-1 && PyErr_Occurred()) {
        return 0;
    }
    *(size_t*)out = value;
    return 1;
}

static PyObject* betti_numbers(PyObject* module, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"a", "b", NULL};
    size_t a, b;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&O&:betti_numbers", keywords, size_converter,
                                     &a, size_converter, &b)) {
        return NULL;
    }
    return decimal_str(a + b);
}

static PyMethodDef methods[] = {
    {"betti_numbers", (PyCFunction)(void (*)(void))betti_numbers, METH_VARARGS | METH_KEYWORDS,
     NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "bench_classic", NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_bench_classic(void) {
    return PyModule_Create(&module_def);
}
