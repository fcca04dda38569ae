#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"

// Checks every signed request to the pairing and sharing endpoints shares,
// and how a refused request is told apart from a failure of the service.

namespace vantely::service {

/// A request may be this much older than the service's clock…
inline constexpr std::int64_t requestAgeLimitSeconds = 90;
/// …and this much ahead of it.
inline constexpr std::int64_t requestLeadLimitSeconds = 30;

/// `expired` unless `issuedAt` lies within the window around `now`.
void requireFresh(std::int64_t issuedAt, std::int64_t now);

/// Records a fresh request's nonce for as long as the request stays fresh;
/// `unauthorized` when it was already used (a replay).
void requireFirstUse(SQLiteConnection& connection, const UUID& nonce, std::int64_t issuedAt, std::int64_t now);

/// The stored bundle of the group; `unavailable` for a group the service
/// does not hold.
GroupBundle requireStoredGroup(SQLiteConnection& connection, const UUID& groupID);

/// The device that was ever a member of the group under `deviceID` (its
/// administrator or an admitted device), so that a revoked device can still
/// learn the history that removed it.
std::optional<PairingDevice> historyMember(const GroupBundle& bundle, const UUID& deviceID);

/// The failure reply a refused request gets: the check's `PairingError`, or
/// the case standing for a key or signature that does not parse. Nothing
/// for other exceptions, which are the service's own failures.
std::optional<PairingError> refusalOf(const std::exception_ptr& failure);

}  // namespace vantely::service
