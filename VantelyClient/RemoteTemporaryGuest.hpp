/*
 * Identifies a host by three UUIDs and, through the std::hash specialization, lets that identity
 * serve as a key in unordered containers.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <tuple>

#include "Platform/Core/Hashing.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// A host reached through a temporary share invitation.
struct RemoteTemporaryGuest {
    UUID routeID;
    UUID invitationID;
    UUID hostID;

    // The tuple holds references into this guest, so it must not outlive it.
    auto fields() const { return std::tie(routeID, invitationID, hostID); }
    friend bool operator==(const RemoteTemporaryGuest&, const RemoteTemporaryGuest&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemoteTemporaryGuest> {
    std::size_t operator()(const vantely::RemoteTemporaryGuest& guest) const noexcept {
        return vantely::hashFields(guest);
    }
};
