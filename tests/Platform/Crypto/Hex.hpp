/*
 * Turns hex text into bytes for the tests, throwing std::invalid_argument on a bad digit or an odd
 * digit count.
 */
#pragma once

#include <stdexcept>
#include <string_view>

#include "Platform/Core/Bytes.hpp"

namespace vantely::testing {

/// Test vectors are written in hex; this reads them (spaces ignored).
inline Bytes fromHex(std::string_view text) {
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        throw std::invalid_argument("bad hex digit in test vector");
    };
    Bytes bytes;
    // Holds the first digit of a pair, or -1 when none is waiting. Spaces leave it alone, so a
    // pair may even be split by one.
    int pending = -1;
    for (char c : text) {
        if (c == ' ') continue;
        if (pending < 0) {
            pending = nibble(c);
        } else {
            // "7F" arrives as 7, then 15: 7 << 4 | 15 = 0x7F.
            bytes.push_back(static_cast<std::uint8_t>(pending << 4 | nibble(c)));
            pending = -1;
        }
    }
    if (pending >= 0) throw std::invalid_argument("odd hex length in test vector");
    return bytes;
}

}  // namespace vantely::testing
