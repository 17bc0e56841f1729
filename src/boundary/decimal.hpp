// Decimal digits of a word without allocating, for fault reports written
// while nothing may fail and for the texts the module returns.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv {

namespace detail {
// "00" to "99": two digits per division halves the divisions of a long number.
inline constexpr char digit_pairs[] = "00010203040506070809"
                                      "10111213141516171819"
                                      "20212223242526272829"
                                      "30313233343536373839"
                                      "40414243444546474849"
                                      "50515253545556575859"
                                      "60616263646566676869"
                                      "70717273747576777879"
                                      "80818283848586878889"
                                      "90919293949596979899";
// 10 to the power of each index, up to the largest that a 64-bit word holds.
inline constexpr std::uint64_t powers_of_ten[] = {1U,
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
} // namespace detail

// How many decimal digits `value` has, without dividing: its bit width
// times log10(2) (1233 / 4096) is the count or one short of it. Setting the
// lowest bit changes no count and gives 0 its one digit.
constexpr std::size_t decimal_digits(std::size_t value) noexcept {
    value |= 1U;
    const auto estimate = (static_cast<std::size_t>(std::bit_width(value)) * 1233U) >> 12U;
    return estimate + (value >= detail::powers_of_ten[estimate] ? 1U : 0U);
}

// Writes the decimal digits of `value` to end just before `end`; returns
// where they start, decimal_digits(value) characters before `end`.
constexpr char* write_decimal(std::size_t value, char* end) noexcept {
    char* first = end;
    while (value >= 100) {
        const std::size_t pair = (value % 100) * 2;
        value /= 100;
        *--first = detail::digit_pairs[pair + 1];
        *--first = detail::digit_pairs[pair];
    }
    if (value >= 10) {
        *--first = detail::digit_pairs[value * 2 + 1];
        *--first = detail::digit_pairs[value * 2];
    } else {
        *--first = static_cast<char>('0' + value);
    }
    return first;
}

// Decimal digits of `value`, written into the end of `buffer`.
template <std::size_t N>
std::string_view format_decimal(std::size_t value, char (&buffer)[N]) noexcept {
    static_assert(N >= 20, "room for the digits of a 64-bit word");
    const char* first = write_decimal(value, buffer + N);
    return {first, static_cast<std::size_t>(buffer + N - first)};
}

} // namespace kiv
