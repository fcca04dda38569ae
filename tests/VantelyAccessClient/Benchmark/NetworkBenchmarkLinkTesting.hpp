#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Base64.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {

/// What a benchmark host makes when it opens, built the same way: throw-away
/// keys and devices for the host and the controller, a ten-minute temporary
/// invitation signed by the host, and the benchmark invitation around it.
struct BenchmarkHostSetUp {
    std::int64_t createdAt;
    crypto::P256PrivateKey hostKey = crypto::P256PrivateKey::generateCompactRepresentable();
    PairingDevice hostDevice{UUID::random(), "Network benchmark", PairingDevice::Kind::mac,
                             hostKey.publicKey().uncompressed()};
    crypto::P256PrivateKey controllerKey = crypto::P256PrivateKey::generateCompactRepresentable();
    PairingDevice controllerDevice{UUID::random(), "Benchmark controller", PairingDevice::Kind::mac,
                                   controllerKey.publicKey().uncompressed()};
    SignedPairing<TemporaryInvitation> temporary =
        sign(TemporaryInvitation::make(UUID::random(), hostDevice, createdAt, createdAt + 600), hostDevice, hostKey);

    explicit BenchmarkHostSetUp(std::int64_t createdAt) : createdAt(createdAt) {}

    std::int64_t expiresAt() const { return temporary.payload.expiresAt; }

    BenchmarkInvitation invitation(std::vector<TraversalEndpoint> candidates) const {
        return {temporary, controllerDevice, std::move(candidates)};
    }

    /// The host's link: the invitation signed by the host, and the controller key.
    NetworkBenchmarkLink link(std::vector<TraversalEndpoint> candidates) const {
        return NetworkBenchmarkLink(sign(invitation(std::move(candidates)), hostDevice, hostKey), controllerKey);
    }

    /// A record as the host would make it, for tests to change before it is written.
    NetworkBenchmarkLinkRecord record(std::vector<TraversalEndpoint> candidates) const {
        return {NetworkBenchmarkLinkRecord::currentVersion,
                sign(invitation(std::move(candidates)), hostDevice, hostKey), controllerKey.rawRepresentation()};
    }

    /// The text of a link carrying `fragmentBytes`, named after this set-up's invitation.
    std::string text(ByteView fragmentBytes) const {
        return "vantely-benchmark://test/" + temporary.payload.id.lowercaseText() + "#" +
               base64URLEncode(fragmentBytes);
    }
    std::string text(const NetworkBenchmarkLinkRecord& record) const {
        return text(bytesOf(coding::canonicalJSON(record)));
    }

    template <PairingPayload P>
    static SignedPairing<P> sign(P payload, const PairingDevice& signer, const crypto::P256PrivateKey& key) {
        return runToEnd(PairingSigner::local(signer, key).sign(std::move(payload)));
    }
};

}  // namespace vantely::testing
