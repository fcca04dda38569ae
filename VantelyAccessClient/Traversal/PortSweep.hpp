#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The ports of the peer's public address that the hunt loop probes when no
// prediction names them: 1024 positions of a seeded permutation of
// 1024...65535, handed out at most 16 a tick. The same seed gives the same
// ports in the same order, so a sweep can be repeated; without one every
// sweep draws its own.

namespace vantely {

struct PortSweep {
    static constexpr int lowestPort = 1024;
    /// 65536 - 1024, that is 2^10 * 3^2 * 7: a stride free of 2, 3 and 7
    /// visits every position once.
    static constexpr int rangeSize = 64512;
    static constexpr int portsPerSweep = 1024;
    static constexpr std::size_t portsPerTick = 16;
    /// Added to a configured seed once per round, so rounds sweep different ports.
    static constexpr std::uint64_t seedStep = 0x9E3779B97F4A7C15;

    bool active = false;
    /// Position of the first port, 0...64511.
    int offset = 0;
    /// Distance between successive positions: odd, divisible neither by 3 nor by 7.
    int stride = 0;
    /// Ports already taken, 0...1024.
    int index = 0;

    /// Replaces whatever the sweep held by a new one for `round` (1 for the
    /// hunt loop's first): seeded from `sweepSeed` when given, else from the
    /// system's random source.
    void begin(std::int64_t round, std::optional<std::uint64_t> sweepSeed);
    /// This tick's ports, at most 16, in order; none while inactive. The tick
    /// after the last port clears the sweep.
    std::vector<std::uint16_t> take();
    void clear() { *this = PortSweep{}; }

    friend bool operator==(const PortSweep&, const PortSweep&) = default;
};

}  // namespace vantely
