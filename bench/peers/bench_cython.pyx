# cython: language_level=3
# The function as Cython users write it: typed arguments, so Cython generates
# the argument parsing and the size_t conversion; the sum wraps in C, and the
# f-string formats the C integer straight into a str (str() of it would make
# an int first).


def betti_numbers(size_t a, size_t b):
    return f"{a + b}"
