#pragma once

// One long-lived host traversal session for the traversal fuzz targets:
// keyed as fuzz/TraversalKeys.hpp keys it (so packets the controller seals
// pass the tag check), with a byte stream, never started, over a relay that
// never delivers and in-memory datagram sockets that send nowhere.

#include <memory>
#include <optional>
#include <utility>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "fuzz/TraversalKeys.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/SilentDatagramIO.hpp"

namespace vantely::fuzz {

/// A relay that never delivers and takes every send.
inline OpaqueRelayStream silentRelay() {
    return {
        .receive = []() -> runtime::asio::awaitable<std::optional<Bytes>> { co_return std::nullopt; },
        .send = [](Bytes) -> runtime::asio::awaitable<void> { co_return; },
        .close = [] {},
        .finishWrites = []() -> runtime::asio::awaitable<void> { co_return; },
    };
}

inline PairingDevice fuzzDevice(const crypto::P256PrivateKey& key, const char* name) {
    return PairingDevice{UUID::random(), name, PairingDevice::Kind::mac, key.publicKey().uncompressed()};
}

/// A new keyed host session, on loopback rules; the send gate refuses every datagram.
inline std::shared_ptr<TraversalSession> makeFuzzHostSession() {
    auto configuration = TraversalConfiguration::localTest();
    configuration.allowLoopback = true;
    configuration.makeDatagram = [](bool) { return vantely::testing::silentDatagramIO(); };
    auto hostKey = crypto::P256PrivateKey::generate();
    auto controllerKey = crypto::P256PrivateKey::generate();
    auto host = fuzzDevice(hostKey, "Fuzz host");
    auto executor = traversalExecutor();
    auto lifetime = std::make_shared<TraversalLifetime>(executor);
    auto made = TraversalSession::create(silentRelay(), UUID::random(), RelayRole::host,
                                         PairingSigner::local(host, hostKey),
                                         fuzzDevice(controllerKey, "Fuzz controller"), std::move(configuration),
                                         lifetime, [](const PeerCarriagePath&) {});
    testing::awaitOn(executor, made->isolated([lifetime](TraversalSession& session) {
        auto& s = TraversalSession::State::of(session);
        s.authentication = traversalKeys().host;
        s.byteStream = TraversalByteStream::create(
            traversalKeys().host, {.stop = [lifetime] { lifetime->close(); },
                                   .isSessionClosed = [lifetime] { return lifetime->isClosed(); }});
    }));
    return made;
}

}  // namespace vantely::fuzz
