#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"

namespace vantely {

/// One occurrence of the login window or lock screen: the connection it
/// occurs in and its number within that connection.
struct RemoteLoginEpisodeID {
    RemoteConnectionID connectionID;
    std::uint64_t ordinal = 0;

    auto fields() const { return std::tie(connectionID, ordinal); }
    friend bool operator==(const RemoteLoginEpisodeID&, const RemoteLoginEpisodeID&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemoteLoginEpisodeID> {
    std::size_t operator()(const vantely::RemoteLoginEpisodeID& id) const noexcept { return vantely::hashFields(id); }
};
