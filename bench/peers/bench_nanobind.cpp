// betti_numbers through nanobind: size_t arguments with their names, the
// digits formatted on the stack and handed over as a str.
#include <charconv>
#include <cstddef>
#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(bench_nanobind, m) {
    m.def(
        "betti_numbers",
        [](std::size_t a, std::size_t b) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, a + b).ptr;
            return nb::str(digits, static_cast<std::size_t>(end - digits));
        },
        nb::arg("a"), nb::arg("b"));
}
