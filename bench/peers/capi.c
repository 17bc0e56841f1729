/* betti_numbers as a CPython core developer would write it by hand against
 * the public C API (fastcall.h), in a module whose import does nothing more
 * than create the module and intern the two keyword names. */
#define PY_SSIZE_T_CLEAN
#include "fastcall.h"

#include <Python.h>

static PyMethodDef methods[] = {
    {"betti_numbers", (PyCFunction)(void (*)(void))betti_numbers, METH_FASTCALL | METH_KEYWORDS,
     "betti_numbers(a, b)\n--\n\n"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "bench_capi", NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_bench_capi(void) {
    name_a = PyUnicode_InternFromString("a");
    name_b = PyUnicode_InternFromString("b");
    if (name_a == NULL || name_b == NULL) {
        return NULL;
    }
    PyObject* module = PyModule_Create(&module_def);
#ifdef Py_GIL_DISABLED
    /* Safe without the GIL, as kiv is: importing it must not turn the GIL on. */
    if (module != NULL && PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
        Py_DECREF(module);
        return NULL;
    }
#endif
    return module;
}
