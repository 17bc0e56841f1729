// Checking and repairing UTF-8 byte strings; no Python objects involved.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes `bytes`, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace kiv
