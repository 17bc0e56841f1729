/* The hand-written C function of fastcall.h in a module whose import does
 * the work kiv's import does, through the public C API and in the same
 * order: a module from a static definition and a once-per-process flag; a
 * submodule made with PyModule_New; a function object with a method
 * definition on the heap; each object entered in its module's __all__ (the
 * lookup of a missing __all__ fails with AttributeError, which is fetched,
 * compared with the fault exception class, normalised and matched; only a
 * fault makes that class, so no import does, and the comparison is with a
 * class not yet made); the interned names "__all__" and "__name__"; and the
 * submodule stored in sys.modules. Keyword names are not interned: kiv does
 * not. It also links every host function and exception that kiv links
 * (bench/harness.py checks that), since the interpreter loads an extension
 * with every symbol it imports bound: the comparison is of the import work,
 * not of how many host calls each makes elsewhere. */
#define PY_SSIZE_T_CLEAN
#include "fastcall.h"

#include <Python.h>
#include <stdatomic.h>
#include <stdlib.h>

/* The host functions and exceptions kiv links that this peer's own code does
 * not call: those of kiv's conversions, its errors and their causes,
 * and its fault reports. Never read; the loader binds each at import. */
__attribute__((used)) static const void* const linked_as_kiv_links[] = {
    (const void*)PyBytes_AsString,
    (const void*)PyBytes_Size,
    (const void*)PyErr_Clear,
    (const void*)PyErr_NewExceptionWithDoc,
    (const void*)PyErr_Print,
    (const void*)PyErr_PrintEx,
    (const void*)PyException_GetCause,
    (const void*)PyException_SetCause,
    (const void*)PyLong_AsUnsignedLongLong,
    (const void*)PyObject_Str,
    (const void*)PyTuple_New,
    (const void*)PyTuple_SetItem,
    (const void*)PyUnicode_AsEncodedString,
    (const void*)PyUnicode_DecodeUTF8,
    (const void*)PyUnicode_FromOrdinal,
    (const void*)PyUnicode_New,
    &PyExc_BaseException,
    &PyExc_MemoryError,
    &PyExc_OverflowError,
    &PyExc_RecursionError,
    &PyExc_SystemError,
    &PyExc_ValueError,
    &PyUnicode_Type,
#ifdef PYPY_VERSION
    /* kiv's int read on PyPy, and PyPy's PyExceptionInstance_Check. */
    (const void*)PyLong_AsLongLongAndOverflow,
    (const void*)PyObject_IsSubclass,
    (const void*)PyUnicode_FromString,
#endif
};

/* Made by a fault only; this peer never faults. */
static PyObject* fault_class;

static PyObject* interned(PyObject** slot, const char* text) {
    if (*slot == NULL) {
        PyObject* name = PyUnicode_FromStringAndSize(text, (Py_ssize_t)strlen(text));
        if (name == NULL) {
            abort();
        }
        PyUnicode_InternInPlace(&name);
        *slot = name;
    }
    return *slot;
}

static PyObject* all_name(void) {
    static PyObject* slot;
    return interned(&slot, "__all__");
}

static PyObject* name_name(void) {
    static PyObject* slot;
    return interned(&slot, "__name__");
}

/* The module's __all__ (a new reference), made and set when it has none. */
static PyObject* module_all(PyObject* module) {
    PyObject* all = PyObject_GetAttr(module, all_name());
    if (all != NULL) {
        if (!PyList_Check(all)) {
            Py_DECREF(all);
            PyErr_SetString(PyExc_TypeError, "__all__ of the module is not a list");
            return NULL;
        }
        return all;
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == NULL || type == fault_class) {
        abort();
    }
    PyErr_NormalizeException(&type, &value, &traceback);
    if (!PyErr_GivenExceptionMatches(type, PyExc_AttributeError)) {
        PyErr_Restore(type, value, traceback);
        return NULL;
    }
    Py_DECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyObject* fresh = PyList_New(0);
    if (fresh == NULL) {
        return NULL;
    }
    if (PyObject_SetAttr(module, all_name(), fresh) < 0) {
        Py_DECREF(fresh);
        return NULL;
    }
    return fresh;
}

static int add_to_module(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* all = module_all(module);
    if (all == NULL) {
        return -1;
    }
    int failed = PyList_Append(all, name);
    Py_DECREF(all);
    if (failed) {
        return -1;
    }
    return PyObject_SetAttr(module, name, value);
}

static PyObject* make_function(PyObject* module) {
    const char* raw_name = PyModule_GetName(module);
    if (raw_name == NULL) {
        return NULL;
    }
    PyObject* module_name = PyUnicode_FromStringAndSize(raw_name, (Py_ssize_t)strlen(raw_name));
    if (module_name == NULL) {
        return NULL;
    }
    PyMethodDef* definition = malloc(sizeof *definition);
    if (definition == NULL) {
        Py_DECREF(module_name);
        return PyErr_NoMemory();
    }
    *definition = (PyMethodDef){"betti_numbers", (PyCFunction)(void (*)(void))betti_numbers,
                                METH_FASTCALL | METH_KEYWORDS, "betti_numbers(a, b)\n--\n\n"};
    PyObject* function = PyCMethod_New(definition, module, module_name, NULL);
    Py_DECREF(module_name);
    return function;
}

static int register_function(PyObject* module, PyObject* function) {
    PyObject* name = PyObject_GetAttr(function, name_name());
    if (name == NULL) {
        return -1;
    }
    Py_ssize_t size;
    if (!PyUnicode_Check(name) || PyUnicode_AsUTF8AndSize(name, &size) == NULL) {
        Py_DECREF(name);
        return -1;
    }
    int failed = add_to_module(module, name, function);
    Py_DECREF(name);
    return failed;
}

static int set_with_str(PyObject* target, const char* key, PyObject* value, int item) {
    PyObject* name = PyUnicode_FromStringAndSize(key, (Py_ssize_t)strlen(key));
    if (name == NULL) {
        return -1;
    }
    int failed = item ? PyObject_SetItem(target, name, value) : add_to_module(target, name, value);
    Py_DECREF(name);
    return failed;
}

/* On PyPy, which does not take a module's doc from its definition, sets it
 * as kiv does (None when doc is NULL). */
static int settle_doc(PyObject* module, const char* doc) {
#ifdef PYPY_VERSION
    PyObject* text = doc == NULL ? Py_None : PyUnicode_FromString(doc);
    if (text == NULL) {
        return -1;
    }
    if (doc == NULL) {
        Py_INCREF(text);
    }
    PyObject* name = PyUnicode_FromStringAndSize("__doc__", 7);
    int failed = name == NULL || PyObject_SetAttr(module, name, text) < 0;
    Py_XDECREF(name);
    Py_DECREF(text);
    return failed ? -1 : 0;
#else
    (void)module;
    (void)doc;
    return 0;
#endif
}

static int initialise(PyObject* top) {
    PyObject* sub = PyModule_New("bench_samework.homology");
    if (sub == NULL) {
        return -1;
    }
    if (settle_doc(sub, NULL) < 0) {
        Py_DECREF(sub);
        return -1;
    }
    PyObject* function = make_function(sub);
    int failed = function == NULL || register_function(sub, function) < 0 ||
                 set_with_str(top, "submodule", sub, 0) < 0;
    Py_XDECREF(function);
    if (!failed) {
        PyObject* sys_name = PyUnicode_FromStringAndSize("sys", 3);
        PyObject* sys = sys_name == NULL ? NULL : PyImport_Import(sys_name);
        Py_XDECREF(sys_name);
        PyObject* modules_name = sys == NULL ? NULL : PyUnicode_FromStringAndSize("modules", 7);
        PyObject* modules = modules_name == NULL ? NULL : PyObject_GetAttr(sys, modules_name);
        Py_XDECREF(modules_name);
        Py_XDECREF(sys);
        failed = modules == NULL || set_with_str(modules, "bench_samework.homology", sub, 1) < 0;
        Py_XDECREF(modules);
    }
    Py_DECREF(sub);
    return failed ? -1 : 0;
}

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "bench_samework", "", 0, NULL, NULL, NULL, NULL, NULL,
};

static atomic_bool initialised;

PyMODINIT_FUNC PyInit_bench_samework(void) {
    PyObject* module = PyModule_Create2(&module_def, 1013);
    if (module == NULL) {
        return NULL;
    }
    if (atomic_exchange(&initialised, 1)) {
        Py_DECREF(module);
        PyErr_SetString(PyExc_ImportError,
                        "kiv modules may only be initialized once per interpreter process");
        return NULL;
    }
    if (settle_doc(module, module_def.m_doc) < 0 || initialise(module) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
