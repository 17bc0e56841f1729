// Runs the module's UTF-8 check on views that end before the bytes in memory
// do, so that a check which reads past its view's end is seen to accept.
// Each line of standard input is "HEX LENGTH": the bytes in memory, and how
// many of them the view holds. Prints 1 (valid) or 0 for each line.
#include "boundary/utf8.hpp"

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

int main() {
    std::string hex;
    std::size_t length = 0;
    while (std::cin >> hex >> length) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        const std::string_view view(bytes.data(), length);
        std::cout << (kiv::is_valid_utf8(view) ? 1 : 0) << '\n';
    }
    return 0;
}
