// Checking UTF-8 byte strings; no Python objects involved.
#pragma once

#include <string_view>

namespace kiv {

bool is_valid_utf8(std::string_view bytes) noexcept;

} // namespace kiv
