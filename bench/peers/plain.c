/* kiv's own algorithm written in plain C, the reference its per-call cost is
 * held to: the same method flags; positional arguments taken as they come and
 * keyword names compared by identity with the interned names seen before,
 * then by their ASCII bytes; an exact int read in place (the layout kiv reads),
 * anything else through PyNumber_Index and PyLong_AsUnsignedLongLong, whose
 * OverflowError texts stand; a type without __index__ refused with the
 * interpreter's text made directly, as an instance whose cause is set to none;
 * one digit as the interpreter's cached character (PyUnicode_FromOrdinal),
 * more written two at a time into PyUnicode_New. Errors are set where they
 * arise, as plain C does. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif
#include <stdint.h>
#include <string.h>

/* The two characters for n, from 0 to 99, sit at offsets 2n and 2n + 1, so 45 is read from offsets
   90 and 91. */
static const char digit_pairs[] = "00010203040506070809"
                                  "10111213141516171819"
                                  "20212223242526272829"
                                  "30313233343536373839"
                                  "40414243444546474849"
                                  "50515253545556575859"
                                  "60616263646566676869"
                                  "70717273747576777879"
                                  "80818283848586878889"
                                  "90919293949596979899";

/* Entry i is 10 to the power i. The last, at index 19, is the largest power of ten that 64 bits
   can hold, and decimal_digits relies on the table reaching that far. */
static const uint64_t powers_of_ten[] = {1U,
                                         10U,
                                         100U,
                                         1000U,
                                         10000U,
                                         100000U,
                                         1000000U,
                                         10000000U,
                                         100000000U,
                                         1000000000U,
                                         10000000000U,
                                         100000000000U,
                                         1000000000000U,
                                         10000000000000U,
                                         100000000000000U,
                                         1000000000000000U,
                                         10000000000000000U,
                                         100000000000000000U,
                                         1000000000000000000U,
                                         10000000000000000000U};

/* Counts decimal digits without a loop. The bit width times 1233/4096, close to log10(2), gives an
   estimate that is either right or one short, and one comparison settles it. For 999 the width is
   10 and the estimate 3; 999 is below 1000, so the answer is 3. For 1000 the estimate is also 3,
   but the comparison holds and gives 4. */
static size_t decimal_digits(size_t value) {
    /* __builtin_clzll is undefined for 0. Setting the low bit avoids that and can't change the
       digit count, since every power of ten above 1 is even. */
    value |= 1U;
    size_t width = 64 - (size_t)__builtin_clzll((unsigned long long)value);
    /* A width of 64 gives 19, the last index of powers_of_ten. */
    size_t estimate = (width * 1233U) >> 12U;
    return estimate + (value >= powers_of_ten[estimate] ? 1U : 0U);
}

static PyObject* decimal_str(size_t value) {
    if (value < 10) {
        return PyUnicode_FromOrdinal((int)('0' + value));
    }
    size_t digits = decimal_digits(value);
    /* A maximum character of 127 asks for the compact ASCII form, one byte per character, which is
       what lets the digits be stored directly. The length must be exact, as nothing trims the
       string afterwards. */
    PyObject* str = PyUnicode_New((Py_ssize_t)digits, 127);
    if (str == NULL) {
        return NULL;
    }
    /* Writing runs backwards from the end. 12345 stores 45, then 23, then the single 1, which
       lands on the first byte. */
    char* p = (char*)PyUnicode_1BYTE_DATA(str) + digits;
    while (value >= 100) {
        size_t pair = (value % 100) * 2;
        value /= 100;
        *--p = digit_pairs[pair + 1];
        *--p = digit_pairs[pair];
    }
    /* Between 1 and 99 is left here, never 0, so a two-digit remainder takes one more pair and a
       single digit is written alone, without a leading zero. */
    if (value >= 10) {
        *--p = digit_pairs[value * 2 + 1];
        *--p = digit_pairs[value * 2];
    } else {
        *--p = (char)('0' + value);
    }
    return str;
}

/* The value of a non-negative exact int that fits in a word, read in place. */
static int digits_value(const digit* digits, size_t count, size_t* out) {
    size_t value = 0;
    for (size_t i = count; i-- > 0;) {
        /* Tested before the shift, which would otherwise drop high bits unnoticed. With 30-bit
           digits the limit is 2^34 - 1: for 2^64 the top digit 16 becomes 2^34 after one step and
           is refused, while 2^64 - 1 reaches exactly the limit and passes. */
        if (value > (SIZE_MAX >> PyLong_SHIFT)) {
            return 0;
        }
        value = (value << PyLong_SHIFT) | digits[i];
    }
    *out = value;
    return 1;
}

/* Returns 1 with the value stored, or 0 with no exception set when the int is negative or too
   large; the caller then takes the general path, which raises the error. `obj` must be an exact
   int, since its fields are read without a check. */
static int exact_int_value(PyObject* obj, size_t* out) {
    PyLongObject* number = (PyLongObject*)obj;
#if PY_VERSION_HEX >= 0x030C0000
    if (PyUnstable_Long_IsCompact(number)) {
        Py_ssize_t compact = PyUnstable_Long_CompactValue(number);
        if (compact < 0) {
            return 0;
        }
        *out = (size_t)compact;
        return 1;
    }
    uintptr_t tag = number->long_value.lv_tag;
    /* Zero is compact and was handled above, so a sign bit set here means a negative number. */
    if ((tag & _PyLong_SIGN_MASK) != 0) {
        return 0;
    }
    return digits_value(number->long_value.ob_digit, tag >> _PyLong_NON_SIZE_BITS, out);
#else
    /* Before 3.12 the sign of ob_size is the sign of the number and its magnitude is the digit
       count. */
    Py_ssize_t size = Py_SIZE(obj);
    if (size == 0 || size == 1) {
        *out = size == 0 ? 0 : number->ob_digit[0];
        return 1;
    }
    if (size < 0) {
        return 0;
    }
    return digits_value(number->ob_digit, (size_t)size, out);
#endif
}

/* Raises `message` as a TypeError instance whose cause is set to `cause`
 * (stolen; NULL for none). */
static void raise_with_cause(PyObject* message, PyObject* cause) {
    PyObject* type = Py_NewRef(PyExc_TypeError);
    PyObject* value = message;
    PyObject* traceback = NULL;
    /* Turns the message into a real exception instance, which PyException_SetCause needs. The
       reference to `message` is consumed here. */
    PyErr_NormalizeException(&type, &value, &traceback);
    PyException_SetCause(value, cause);
    PyErr_Restore(type, value, traceback);
}

/* The interpreter's refusal of an object whose type has no __index__. */
static __attribute__((noinline, cold)) void refuse(const char* name, PyObject* obj) {
    const char* type_name = Py_TYPE(obj)->tp_name;
    size_t type_size = strlen(type_name);
    if (type_size > 200) {
        type_size = 200;
    }
    static const char start[] = "argument '";
    static const char middle[] = "': '";
    static const char end[] = "' object cannot be interpreted as an integer";
    /* The parameter name is counted as one byte, so `name` must be a single character. For "a" and
       a str the pieces join to: argument 'a': 'str' object cannot be interpreted as an integer. */
    size_t sizes[] = {sizeof start - 1, 1, sizeof middle - 1, type_size, sizeof end - 1};
    const char* pieces[] = {start, name, middle, type_name, end};
    size_t total = 0;
    for (int i = 0; i < 5; i++) {
        total += sizes[i];
    }
    PyObject* message = PyUnicode_New((Py_ssize_t)total, 127);
    if (message == NULL) {
        return;
    }
    char* at = (char*)PyUnicode_1BYTE_DATA(message);
    for (int i = 0; i < 5; i++) {
        memcpy(at, pieces[i], sizes[i]);
        at += sizes[i];
    }
    raise_with_cause(message, NULL);
}

/* A TypeError of __index__ gains the parameter's name and keeps its cause. */
static __attribute__((noinline, cold)) void remap(const char* name) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    /* Compared by identity, so a subclass of TypeError is put back unchanged, as is any other
       exception. */
    if (type != PyExc_TypeError) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    PyObject* message = PyUnicode_FromFormat("argument '%s': %S", name, value);
    /* The cause has to be fetched while `value` is still held. If the message could not be made,
       the error from making it stays set and replaces the original. */
    PyObject* cause = message == NULL ? NULL : PyException_GetCause(value);
    Py_DECREF(type);
    Py_DECREF(value);
    Py_XDECREF(traceback);
    if (message != NULL) {
        raise_with_cause(message, cause);
    }
}

static __attribute__((noinline, cold)) int general_to_size(PyObject* obj, const char* name,
                                                           size_t* out) {
    /* An exact int arrives here only after exact_int_value declined it. */
    if (PyLong_CheckExact(obj)) {
        /* Negative or past the word: the reader's own OverflowError. */
        unsigned long long value = PyLong_AsUnsignedLongLong(obj);
        if (value == (unsigned long long)-1 && PyErr_Occurred()) {
            return -1;
        }
        /* Reached when the int fits in unsigned long long but not in size_t, which needs a size_t
           narrower than 64 bits. */
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return -1;
    }
    PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
    /* Checked before the call so that the refusal is composed directly, without first raising an
       error and rewriting it. */
    if (number == NULL || number->nb_index == NULL) {
        refuse(name, obj);
        return -1;
    }
    PyObject* index = PyNumber_Index(obj);
    if (index == NULL) {
        remap(name);
        return -1;
    }
    unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    /* All ones is also a legitimate value, so only a pending exception marks failure. This error
       leaves without the parameter name, as remap covers just the PyNumber_Index call. */
    if (value == (unsigned long long)-1 && PyErr_Occurred()) {
        return -1;
    }
    if (value > SIZE_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return -1;
    }
    *out = (size_t)value;
    return 0;
}

/* Subclasses of int, bool among them, fail the exact check and are converted through
   PyNumber_Index. */
static inline int to_size(PyObject* obj, const char* name, size_t* out) {
    if (PyLong_CheckExact(obj) && exact_int_value(obj, out)) {
        return 0;
    }
    return general_to_size(obj, name, out);
}

/* The interned keyword names seen so far, one per parameter. */
static PyObject* seen[2];

/* Exactly one of `name` and `count` feeds the format; a format without a conversion ignores the
   argument. The NULL result lets callers return the call directly. */
static __attribute__((noinline, cold)) PyObject* binding_error(const char* format, PyObject* name,
                                                               Py_ssize_t count) {
    if (name != NULL) {
        PyErr_Format(PyExc_TypeError, format, name);
    } else {
        PyErr_Format(PyExc_TypeError, format, count);
    }
    return NULL;
}

static __attribute__((noinline, cold)) PyObject* missing(PyObject* a, PyObject* b) {
    if (a == NULL && b == NULL) {
        return binding_error("betti_numbers() missing 2 required positional arguments: "
                             "'a' and 'b'",
                             NULL, 0);
    }
    return binding_error(a == NULL ? "betti_numbers() missing 1 required positional argument: 'a'"
                                   : "betti_numbers() missing 1 required positional argument: 'b'",
                         NULL, 0);
}

static PyObject* betti_numbers(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    (void)module;
    PyObject* slots[2] = {NULL, NULL};
    if (kwnames == NULL && nargs == 2) {
        slots[0] = args[0];
        slots[1] = args[1];
    } else {
        /* Must precede the copy below, since `slots` has room for two. */
        if (nargs > 2) {
            return binding_error("betti_numbers() takes 2 positional arguments but %zd were given",
                                 NULL, nargs);
        }
        for (Py_ssize_t i = 0; i < nargs; i++) {
            slots[i] = args[i];
        }
        Py_ssize_t count = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < count; k++) {
            PyObject* name = PyTuple_GET_ITEM(kwnames, k);
            /* An unfilled entry of `seen` is NULL and can't match, as a name from the tuple is
               never NULL. */
            int index = name == seen[0] ? 0 : name == seen[1] ? 1 : -1;
            if (index < 0) {
                if (!PyUnicode_Check(name)) {
                    return binding_error("betti_numbers() keywords must be strings", NULL, 0);
                }
                Py_ssize_t size;
                const char* text = PyUnicode_AsUTF8AndSize(name, &size);
                if (text == NULL) {
                    /* A name that can't be encoded, such as one with a lone surrogate, is reported
                       as an unexpected keyword, so the encoding error is dropped. */
                    PyErr_Clear();
                } else if (size == 1 && (text[0] == 'a' || text[0] == 'b')) {
                    index = text[0] - 'a';
                }
                if (index < 0) {
                    return binding_error("betti_numbers() got an unexpected keyword argument '%S'",
                                         name, 0);
                }
                /* An entry is filled once and its reference kept. An uninterned string would
                   occupy it for good, and the interned names that later calls pass would never
                   match by identity. */
                if (seen[index] == NULL && PyUnicode_CHECK_INTERNED(name)) {
                    seen[index] = Py_NewRef(name);
                }
            }
            /* Catches a keyword that repeats a positional argument, as in betti_numbers(1, a=2). */
            if (slots[index] != NULL) {
                return binding_error(index == 0 ? "betti_numbers() got multiple values for "
                                                  "argument 'a'"
                                                : "betti_numbers() got multiple values for "
                                                  "argument 'b'",
                                     NULL, 0);
            }
            /* In the fast-call convention keyword values follow the positional ones in `args`, in
               the order of `kwnames`. */
            slots[index] = args[nargs + k];
        }
        if (slots[0] == NULL || slots[1] == NULL) {
            return missing(slots[0], slots[1]);
        }
    }
    size_t a, b;
    /* If converting `a` fails, `b` is not touched, so its __index__ doesn't run and the first
       error stands. */
    if (to_size(slots[0], "a", &a) < 0 || to_size(slots[1], "b", &b) < 0) {
        return NULL;
    }
    /* The sum is unsigned and wraps at the word size. */
    return decimal_str(a + b);
}

static PyMethodDef methods[] = {
    {"betti_numbers", (PyCFunction)(void (*)(void))betti_numbers, METH_FASTCALL | METH_KEYWORDS,
     "betti_numbers(a, b)\n--\n\n"},
    {NULL, NULL, 0, NULL},
};

/* The -1 declares that the module keeps its state in globals, here `seen`, and has no per-module
   state. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "bench_plain", NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_bench_plain(void) {
    PyObject* module = PyModule_Create(&module_def);
#ifdef Py_GIL_DISABLED
    /* On a free-threaded build, importing an extension that doesn't declare this turns the GIL
       back on. */
    if (module != NULL && PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
        Py_DECREF(module);
        return NULL;
    }
#endif
    return module;
}
