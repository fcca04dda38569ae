#pragma once

#include <cstdint>

#include "AccessService/Records/RelaySessionGrant.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

// What a join proves on its own, apart from the session's state: that the
// device of the role it claims signed it, for the role's ticket, on the
// shard path the grant names, answering this socket's challenge. Whether the
// role may join now (first join in time, re-attachment allowed) is the
// session's question.

namespace vantely::service {

/// The device that must sign a join in `role`.
const PairingDevice& relayDeviceOf(const RelaySessionGrant& grant, RelayRole role);

/// True when `join` is the role's signed answer to `challenge` for `grant`,
/// arriving on relay socket path `shardIndex`. Tickets and challenges are
/// compared in constant time; a key or signature that does not parse is a
/// plain refusal.
bool relayJoinProvesGrant(const SignedPairing<RelayJoin>& join, const RelaySessionGrant& grant, ByteView challenge,
                          std::uint32_t shardIndex);

}  // namespace vantely::service
