#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"

namespace vantely {

/// One challenge raised during a connection attempt: the attempt and the
/// challenge's number within it.
struct RemoteChallengeID {
    RemoteConnectionID connectionID;
    std::uint64_t ordinal = 0;

    auto fields() const { return std::tie(connectionID, ordinal); }
    friend bool operator==(const RemoteChallengeID&, const RemoteChallengeID&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemoteChallengeID> {
    std::size_t operator()(const vantely::RemoteChallengeID& id) const noexcept {
        return vantely::hashFields(id);
    }
};
