/*
 * Walks a port range in scattered order without repeats. begin derives a start and a stride from
 * the seed, and take advances index along them, one batch per call, until the sweep is used up and
 * clears itself.
 */
#include "VantelyAccessClient/Traversal/PortSweep.hpp"

#include <algorithm>
#include <array>

#include "Platform/Core/Random.hpp"

namespace vantely {

namespace {

std::uint64_t randomSeed() {
    std::array<std::uint8_t, 8> bytes{};
    fillRandom(bytes);
    std::uint64_t seed = 0;
    for (auto byte : bytes) seed = seed << 8 | byte;
    return seed;
}

/// Odd and free of 3 and 7, so it shares no factor with the range size.
int strideOf(std::uint64_t seed) {
    // Setting the low bit makes the stride odd, and steps of 2 keep it so: 7 becomes 9, then 11.
    int stride = static_cast<int>((seed >> 32) % PortSweep::rangeSize) | 1;
    while (stride % 3 == 0 || stride % 7 == 0) stride += 2;
    return stride;
}

}  // namespace

void PortSweep::begin(std::int64_t round, std::optional<std::uint64_t> sweepSeed) {
    // Unsigned arithmetic wraps modulo 2^64, as the seed's sequence wants.
    const std::uint64_t seed =
        sweepSeed ? *sweepSeed + static_cast<std::uint64_t>(round - 1) * seedStep : randomSeed();
    active = true;
    offset = static_cast<int>(seed % rangeSize);
    stride = strideOf(seed);
    index = 0;
}

std::vector<std::uint16_t> PortSweep::take() {
    std::vector<std::uint16_t> ports;
    if (!active) return ports;
    ports.reserve(std::min<std::size_t>(portsPerTick, portsPerSweep - index));
    while (ports.size() < portsPerTick) {
        // 64 calls of 16 use up all 1024, so the 65th returns nothing and clears the sweep.
        if (index >= portsPerSweep) {
            clear();
            break;
        }
        // Offset 64510 with stride 5 gives 64515 at index 1, which wraps to 3, port 1027.
        ports.push_back(static_cast<std::uint16_t>(lowestPort + (offset + index * stride) % rangeSize));
        ++index;
    }
    return ports;
}

}  // namespace vantely
