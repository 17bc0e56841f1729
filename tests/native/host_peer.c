/* The smallest extension that makes the host calls kiv makes where the
 * interpreter, not the extension, decides the outcome: tests/test_host_decides.py
 * runs each such scenario against kiv and against this module, which must
 * behave alike on every interpreter.
 *
 * Like kiv, one file with two entry points (host_peer and host_peer_twin),
 * each of which builds its module once per process and refuses a second run
 * with an ImportError; errors are handed over with PyErr_Restore, as kiv's
 * error values are. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static const char refusal[] =
    "host_peer modules may only be initialized once per interpreter process";

/* Sets the error (type, text) without the implicit context PyErr_SetString
 * would give it: kiv's way of raising an error it composed. */
static PyObject* restore_error(PyObject* type, const char* text) {
    PyObject* message = PyUnicode_FromString(text);
    if (message != NULL) {
        Py_INCREF(type);
        PyErr_Restore(type, message, NULL);
    }
    return NULL;
}

/* A composed error, raised as kiv raises its binding errors. */
static PyObject* restore(PyObject* self, PyObject* unused) {
    (void)self;
    (void)unused;
    return restore_error(PyExc_TypeError, "restored by the peer");
}

/* Passes on the error of a failed host call as kiv's captured errors are:
 * fetched off the indicator, then restored. */
static PyObject* pass_on(void) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_Restore(type, value, traceback);
    return NULL;
}

/* obj as an unsigned long long, read as kiv reads an argument. */
static PyObject* to_unsigned(PyObject* self, PyObject* obj) {
    (void)self;
    PyObject* index = PyNumber_Index(obj);
    if (index == NULL) {
        return pass_on();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == (unsigned long long)-1 && PyErr_Occurred()) {
        return pass_on();
    }
    return PyLong_FromUnsignedLongLong(value);
}

static PyMethodDef table_methods[] = {
    {"table", restore, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

/* Made with PyCMethod_New, as kiv makes its function; never freed. */
static PyMethodDef made_methods[] = {
    {"restore", restore, METH_NOARGS, NULL},
    {"to_unsigned", to_unsigned, METH_O, NULL},
};

static PyModuleDef peer_definition = {
    PyModuleDef_HEAD_INIT, "host_peer", "", 0, table_methods, NULL, NULL, NULL, NULL,
};
static PyModuleDef twin_definition = {
    PyModuleDef_HEAD_INIT, "host_peer_twin", "", 0, table_methods, NULL, NULL, NULL, NULL,
};

static PyObject* build_module(PyModuleDef* definition, int* initialised) {
    PyObject* module = PyModule_Create2(definition, 1013);
    if (module == NULL) {
        return NULL;
    }
#ifdef Py_GIL_DISABLED
    if (PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
        Py_DECREF(module);
        return NULL;
    }
#endif
    if (*initialised) {
        Py_DECREF(module);
        return restore_error(PyExc_ImportError, refusal);
    }
    *initialised = 1;
    const char* raw_name = PyModule_GetName(module);
    PyObject* name = raw_name == NULL ? NULL : PyUnicode_FromString(raw_name);
    if (name == NULL) {
        Py_DECREF(module);
        return NULL;
    }
    for (size_t i = 0; i < sizeof made_methods / sizeof made_methods[0]; ++i) {
        PyObject* function = PyCMethod_New(&made_methods[i], module, name, NULL);
        if (function == NULL || PyModule_AddObject(module, made_methods[i].ml_name, function) < 0) {
            Py_XDECREF(function);
            Py_DECREF(name);
            Py_DECREF(module);
            return NULL;
        }
    }
    Py_DECREF(name);
    return module;
}

PyMODINIT_FUNC PyInit_host_peer(void) {
    static int initialised;
    return build_module(&peer_definition, &initialised);
}

PyMODINIT_FUNC PyInit_host_peer_twin(void) {
    static int initialised;
    return build_module(&twin_definition, &initialised);
}
