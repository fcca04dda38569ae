#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

// What the rendezvous, control and relay handlers ask of the service's stored
// state, injected so they are tested without a database. The SQLite store
// provides the real one.

namespace vantely::service {

namespace asio = runtime::asio;

struct ServiceDirectory {
    /// The group as its stored bundle replays, or nothing for an unknown group.
    std::function<asio::awaitable<std::optional<VerifiedDeviceGroup>>(const UUID& groupID)> group;
    /// The published, not withdrawn temporary invitation with this id.
    std::function<asio::awaitable<std::optional<TemporaryInvitation>>(const UUID& invitationID)> share;
    /// Records a request nonce until wall-clock `expiresAt`; false when it was
    /// already recorded and has not expired (a replay).
    std::function<asio::awaitable<bool>(const UUID& nonce, std::int64_t expiresAt)> recordNonce;
};

}  // namespace vantely::service
