#pragma once

#include <cstdint>

#include "AccessService/Store/SQLiteConnection.hpp"
#include "Platform/Core/UUID.hpp"

// Request nonces seen recently, each kept until its wall-clock expiry, so a
// signed request is accepted once.

namespace vantely::service {

/// Records `nonce` until `expiresAt`, first forgetting every nonce expired at
/// `now`; false when the nonce is already recorded and still live (a replay).
bool recordNonce(SQLiteConnection& connection, const UUID& nonce, std::int64_t expiresAt, std::int64_t now);

}  // namespace vantely::service
