/*
 * Writes bytes as lowercase hexadecimal, two digits each with the high half first, so 0x0a becomes
 * "0a".
 */
#include "Platform/Core/Bytes.hpp"

namespace vantely {

std::string hexEncode(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace vantely
