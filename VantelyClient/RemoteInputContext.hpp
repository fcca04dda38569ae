#pragma once

#include <cstdint>

#include "VantelyClient/RemoteConnectionID.hpp"

namespace vantely {

/// What an input event, a cursor state or a preview belongs to: one
/// connection and one generation of one of the host's displays. An input
/// sink refuses an event whose context is no longer current.
struct RemoteInputContext {
    RemoteConnectionID connectionID;
    std::uint32_t displayID = 0;
    /// The generation of that display's geometry.
    std::uint64_t displayGeneration = 0;

    friend bool operator==(const RemoteInputContext&, const RemoteInputContext&) = default;
};

}  // namespace vantely
