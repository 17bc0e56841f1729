/*
 * Checks a byte string for well-formed UTF-8 by stepping from one sequence to the next: the lead
 * byte settles the length and the range of the second byte, and a length of 0 ends the check as a
 * failure.
 */
#include "boundary/utf8.hpp"

#include <cstddef>

namespace kiv {
namespace {

bool is_continuation(unsigned char byte) noexcept {
    return (byte & 0xC0U) == 0x80U;
}

// Length of the well-formed sequence that starts at `pos`, or 0 when the
// bytes there start none.
std::size_t sequence_length(std::string_view bytes, std::size_t pos) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80U) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80U;
    unsigned char second_high = 0xBFU;
    // C0 and C1 are refused because they could only start overlong forms of ASCII.
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        // E0 80 80 would be an overlong U+0000, so E0 needs A0 or more; ED stops at 9F to keep out
        // the surrogates.
        second_low = lead == 0xE0U ? 0xA0U : 0x80U;
        second_high = lead == 0xEDU ? 0x9FU : 0xBFU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        second_low = lead == 0xF0U ? 0x90U : 0x80U;
        second_high = lead == 0xF4U ? 0x8FU : 0xBFU;
    } else {
        return 0;
    }
    // `pos` is below the size, so this subtraction cannot wrap.
    if (bytes.size() - pos < length) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(bytes[pos + 1]);
    if (second < second_low || second > second_high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(static_cast<unsigned char>(bytes[pos + i]))) {
            return 0;
        }
    }
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = sequence_length(bytes, pos);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

} // namespace kiv
