#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"

namespace vantely {

/// The command line of `vantely-link-mapping`: one process serves one client role.
struct MappingServiceOptions {
    static constexpr std::string_view usage =
        "usage: vantely-link-mapping --role app|worker [--foreground] [--idle-exit-seconds 1..3600]";
    static constexpr std::chrono::seconds defaultIdleExit{30};
    static constexpr std::chrono::seconds longestIdleExit{3600};

    MappingClientRole role = MappingClientRole::app;
    /// Serves in the calling process instead of a forked one (tests, a supervising unit).
    bool foreground = false;
    /// How long the service waits with no connection and no activity before it ends.
    std::chrono::seconds idleExit = defaultIdleExit;

    /// The options of `arguments` (without the program name); nothing for a
    /// usage error: no role, an unknown argument, a missing or bad value.
    static std::optional<MappingServiceOptions> parse(std::span<const std::string> arguments);
};

}  // namespace vantely
