#include "PCPCore/RandomGenerator.hpp"

#include <array>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Core/Random.hpp"

namespace vantely {

double RandomGenerator::uniform(double low, double high) {
    // 53 bits fill a double's mantissa; dividing by the largest of them
    // reaches both ends of the range.
    constexpr double largest = static_cast<double>((std::uint64_t{1} << 53) - 1);
    double unit = static_cast<double>(next() >> 11) / largest;
    return low + (high - low) * unit;
}

std::uint64_t SystemRandomGenerator::next() {
    std::array<std::uint8_t, 8> drawn{};
    fillRandom(drawn);
    return *ByteReader(drawn).readBigEndian<std::uint64_t>();
}

}  // namespace vantely
