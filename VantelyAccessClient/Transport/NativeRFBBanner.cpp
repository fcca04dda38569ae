/*
 * Checks the fixed 12-byte RFB version greeting by position, testing the size first so that every
 * later index is in bounds.
 */
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"

namespace vantely {

namespace {

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

bool NativeRFBBanner::isValid(ByteView bytes) {
    if (bytes.size() != length || textOf(bytes.first(4)) != "RFB ") return false;
    for (std::size_t index : {4, 5, 6, 8, 9, 10})
        if (!isDigit(bytes[index])) return false;
    return bytes[7] == '.' && bytes[11] == '\n';
}

}  // namespace vantely
