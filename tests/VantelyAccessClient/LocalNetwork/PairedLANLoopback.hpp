#pragma once

// The paired local-network route's two ends on loopback: the host's listener
// configuration and the controller's client, for fixtures that bring their
// own group, gateway and clock.

#include <memory>
#include <optional>
#include <vector>

#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/LocalNetwork/PairedLANConnectionClient.hpp"
#include "VantelyAccessClient/LocalNetwork/PairedLANHost.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely::testing {

/// A device's pairing storage that holds `group` as its only joined group and keeps nothing.
inline PairingPersistence joinedOnly(GroupBundle group) {
    return PairingPersistence(
        []() -> runtime::asio::awaitable<std::optional<GroupBundle>> { co_return std::nullopt; },
        [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; },
        [group = std::move(group)]() -> runtime::asio::awaitable<std::vector<GroupBundle>> {
            co_return std::vector{group};
        },
        [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; });
}

/// The host `mac` listening on 127.0.0.1 only, with the group `loadGroup` gives.
inline PairedLANHost::Configuration loopbackPairedHost(const TestDevice& mac,
                                                       PairedLANHostPolicy::GroupSource loadGroup,
                                                       HostAccessClock clock) {
    PairedLANHost::Configuration configuration;
    configuration.ports = {49152, 57343};
    configuration.loopbackOnly = true;
    configuration.tlsIdentity = [key = mac.key]() -> runtime::asio::awaitable<PeerTLSIdentity> {
        co_return PeerTLSIdentity(key);
    };
    configuration.loadGroup = std::move(loadGroup);
    configuration.allowsDirectTCP = [] { return true; };
    configuration.clock = std::move(clock);
    return configuration;
}

/// `member`'s paired client, which finds every host at `endpoint`.
inline PairedLANConnectionClient loopbackPairedClient(const TestDevice& member, GroupBundle group,
                                                      net::HostPortEndpoint endpoint, HostAccessClock clock) {
    PairedLANDial::Dependencies dial{
        [endpoint](PairedLANPeerRequest) -> runtime::asio::awaitable<net::TransportEndpoint> { co_return endpoint; },
        [tls = PeerTLSIdentity(member.key)]() -> runtime::asio::awaitable<PeerTLSIdentity> { co_return tls; }, [] {},
        [](const net::TransportPath&) { return true; }};
    return PairedLANConnectionClient{member.signer(), joinedOnly(std::move(group)),
                                     PairedLANDial::networking(true, std::move(dial)), std::move(clock)};
}

/// A paired host's listener whose admitted peers a host gateway serves, as the
/// after-login worker would; stop() waits until every served peer is done.
struct ServedPairedListener {
    std::optional<PairedLANHost> host;
    std::optional<PreparedAfterLoginListener> listener;
    std::vector<runtime::Task<void>> serving;

    void start(runtime::testing::TestLoop& loop, PairedLANHost::Configuration configuration) {
        host.emplace(std::move(configuration));
        listener = host->preparedListener();
        loop.run(listener->start());
    }

    net::HostPortEndpoint endpoint() const { return {"127.0.0.1", *host->boundPort()}; }

    /// Takes the next admitted peer and has `gateway` serve it; nothing once the listener finished.
    std::optional<IncomingGatewayPeer> serveNext(runtime::testing::TestLoop& loop, HostGateway& gateway) {
        std::optional<IncomingGatewayPeer> peer = loop.run(listener->next());
        if (peer) serving.push_back(runtime::spawn(loop.executor(), gateway.serve(peer->stream, peer->identity)));
        return peer;
    }

    /// Closes the listener and the gateway's admission, then waits for every served peer.
    void stop(runtime::testing::TestLoop& loop, HostGateway* gateway) {
        if (listener) listener->close();
        if (gateway) gateway->closeAdmission();
        for (const auto& task : serving) {
            task.cancel();
            try {
                loop.wait(task);
            } catch (...) {
            }
        }
    }
};

}  // namespace vantely::testing
