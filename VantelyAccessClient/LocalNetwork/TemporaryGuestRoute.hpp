#pragma once

#include <string>

#include "Platform/Core/UUID.hpp"

namespace vantely {

/// A guest's pending route to the host of a staged share link.
struct TemporaryGuestRoute {
    /// New for every route.
    UUID id;
    UUID invitationID;
    UUID hostID;
    std::string hostName;

    friend bool operator==(const TemporaryGuestRoute&, const TemporaryGuestRoute&) = default;
};

}  // namespace vantely
