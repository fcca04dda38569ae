/*
 * Gives a UUID a type of its own; equality and hash both rest on that UUID alone, so equal
 * identifiers hash alike, as unordered containers require.
 */
#pragma once

#include <cstddef>
#include <functional>

#include "Platform/Core/UUID.hpp"

namespace vantely {

/// One connection attempt of a remote-desktop session.
struct RemoteConnectionID {
    UUID rawValue;

    friend bool operator==(const RemoteConnectionID&, const RemoteConnectionID&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RemoteConnectionID> {
    std::size_t operator()(const vantely::RemoteConnectionID& id) const noexcept {
        return std::hash<vantely::UUID>{}(id.rawValue);
    }
};
