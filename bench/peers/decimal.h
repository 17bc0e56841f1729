/* The C peers' result: the decimal digits of a word as a new str, written
 * into a stack buffer one digit per division. */
#ifndef BENCH_DECIMAL_H
#define BENCH_DECIMAL_H

#include <Python.h>

static inline PyObject* decimal_str(size_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return PyUnicode_FromStringAndSize(p, end - p);
}

#endif
