/* The call floor: a fast-call function that ignores its arguments and hands
 * back a string made once at import. No function of this shape can cost less,
 * so its figures are what the interpreter's own call machinery costs. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject* cached_result;

static PyObject* betti_numbers(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    (void)module;
    (void)args;
    (void)nargs;
    (void)kwnames;
    Py_INCREF(cached_result);
    return cached_result;
}

static PyMethodDef methods[] = {
    {"betti_numbers", (PyCFunction)(void (*)(void))betti_numbers, METH_FASTCALL | METH_KEYWORDS,
     NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "bench_floor", NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_bench_floor(void) {
    cached_result = PyUnicode_FromStringAndSize("5", 1);
    if (cached_result == NULL) {
        return NULL;
    }
    return PyModule_Create(&module_def);
}
