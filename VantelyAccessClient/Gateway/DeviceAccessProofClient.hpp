#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Relay/PairingPersistence.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"
#include "VantelyAccessProtocol/HostAccessMessages.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

// The controller's half of host admission on a paired channel: the host
// sends its signed challenge with its current group policy; the controller
// checks both against the group it joined, moves its stored copy of the
// group forward to that policy and answers with a proof signed by its own
// device key. A plain value of closures: several exchanges may run at once
// on different streams.

namespace vantely {

struct DeviceAccessProofClient {
    /// This device's identity and signing operation.
    PairingSigner signer;
    /// The joined groups: read with loadJoined, written with saveJoined.
    PairingPersistence storage;
    /// Wall-clock whole seconds since 1970, the time base of a challenge's issuedAt.
    std::function<std::int64_t()> now;

    /// Reads the host's offer framed on `stream`, checks that it comes from
    /// `host` (before anything stored is read), answers it as `proof` does and
    /// writes the proof framed. Success leaves the stream open; every failure
    /// closes it before the error is thrown, and cancelling the calling task
    /// closes it at once.
    runtime::asio::awaitable<void> authenticate(GatewayByteStream stream, GatewayPeerIdentity host) const;

    /// Every check of the controller on `offer` for the channel whose binding
    /// this device derived itself, then the offered policy is stored and the
    /// signed proof returned; nothing is stored unless every check passed.
    /// Fails with `unauthorized`, `conflict` (a policy that rolls back or forks
    /// the stored group), `invalidSignature`, the policy replay's errors, or
    /// the storage's and the signer's errors.
    runtime::asio::awaitable<SignedPairing<HostAccessProof>> proof(HostAccessOffer offer, Bytes channelBinding) const;
};

}  // namespace vantely
