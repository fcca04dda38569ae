#pragma once

#include "PortMappingCore/InternetAddress.hpp"

// Prefix tests on 128-bit address values, shared by prefixes and the address
// classifications.

namespace vantely {

/// The top `ones` bits of 128 set, 0 to 128.
constexpr UInt128 leadingOnes(int ones) { return ones == 0 ? 0 : ~UInt128{0} << (128 - ones); }

/// `value` and `network` agree in their top `length` bits.
constexpr bool sharesLeadingBits(UInt128 value, UInt128 network, int length) {
    return ((value ^ network) & leadingOnes(length)) == 0;
}

}  // namespace vantely
