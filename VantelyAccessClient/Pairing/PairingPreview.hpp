#pragma once

#include <chrono>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// What the interface shows of a link before or while it is used: who
/// invites and until when. Identified by `id`.
struct PairingPreview {
    /// A join link of a device group, or a guest share link.
    VANTELY_NESTED_ENUM(Kind, enrollment, temporary)

    /// The invitation's identifier.
    UUID id;
    /// The display name the link carries: the inviting device's.
    std::string hostName;
    /// The link's expiry, in whole seconds.
    std::chrono::sys_seconds expiresAt;
    Kind kind = Kind::enrollment;

    friend bool operator==(const PairingPreview&, const PairingPreview&) = default;
};

}  // namespace vantely
