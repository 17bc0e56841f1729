// betti_numbers through pybind11: size_t arguments with their names, the
// digits formatted on the stack and handed over as a str.
#include <charconv>
#include <cstddef>
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(bench_pybind11, m) {
    m.def(
        "betti_numbers",
        [](std::size_t a, std::size_t b) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, a + b).ptr;
            return py::str(digits, static_cast<std::size_t>(end - digits));
        },
        py::arg("a"), py::arg("b"));
}
