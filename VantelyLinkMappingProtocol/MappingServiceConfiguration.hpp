#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantely {

/// The constants the mapping service and its clients agree on.
struct MappingServiceConfiguration {
    static constexpr std::string_view serviceName = "com.quenvik.vantely.link.mapping";
    /// The protocol version a client states in `hello`.
    static constexpr std::int64_t version = 1;
    /// Largest command document the service reads.
    static constexpr std::size_t maximumCommandBytes = 16384;
    /// Largest reply or pushed snapshot document the service writes.
    static constexpr std::size_t maximumReplyBytes = 32768;
    /// Most demands one `declare` may carry.
    static constexpr std::size_t maximumDemands = 16;
    /// Screen sharing and remote management listen here; they are never exposed.
    static constexpr std::array<std::uint16_t, 2> forbiddenPorts = {5900, 3283};

    static constexpr bool isForbiddenPort(std::uint16_t port) {
        for (auto forbidden : forbiddenPorts)
            if (forbidden == port) return true;
        return false;
    }
};

}  // namespace vantely
