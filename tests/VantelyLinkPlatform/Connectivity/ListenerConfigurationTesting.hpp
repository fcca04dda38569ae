#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerFactoryEnvironment.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

// Host listeners of the listener configuration on loopback, with this
// device's identity in a keychain of the test's own and a service that is
// never reached: nothing here starts a relay standby.

namespace vantely::testing {

/// A transport to a local service on a port nobody listens on; every
/// exchange fails at once.
inline RendezvousTransport unreachableServiceTransport() {
    return RendezvousTransport(
        *URL::parse("ws://127.0.0.1:1/v3/relay"), URL::parse("ws://127.0.0.1:1/v3/control"),
        [](SignedPairing<RendezvousRequest>) -> runtime::asio::awaitable<RendezvousResponse::Result> {
            throw PairingFailure(PairingError::unavailable);
        });
}

/// A temporary host of this device: its identity, signer and a valid
/// invitation, and a route catalog of the fixture's own.
class TemporaryHostFixture {
public:
    TemporaryHostFixture() {
        loop.run(identities->loadOrCreate());
        device = loop.run(signer.identity());
        invitation =
            loop.run(signer.sign(TemporaryInvitation::make(UUID::random(), device, 1'800'000'000, 1'800'000'600)));
    }

    TemporaryHostRouteRequest request() const {
        return TemporaryHostRouteRequest::make(
            invitation, signer,
            [](GatewayByteStream, TemporaryGatewayPeerIdentity) -> runtime::asio::awaitable<void> { co_return; });
    }

    /// Loopback listeners, the unreachable service and the default test policy over `catalog`.
    ListenerFactoryEnvironment environment() {
        ListenerFactoryEnvironment made;
        made.catalog = &catalog;
        made.transport = [] { return unreachableServiceTransport(); };
        made.testPolicy = [] { return TransportTestPolicy::defaultPolicy(); };
        made.loopbackOnly = true;
        return made;
    }

    /// The guest listener alone, not started.
    TemporaryLANNetworking::HostPreparation guestListener(ListenerPortPolicy policy) {
        return TemporaryLANNetworking::prepareHost(
            request(), ListenerFactoryEnvironment::portRange(policy),
            [store = identities] { return store->tlsIdentity(); }, true, [] { return true; }, nullptr);
    }

    runtime::testing::TestLoop loop;
    ListenerRouteCatalog catalog;
    std::shared_ptr<DeviceIdentityStore> identities =
        DeviceIdentityStore::create(std::string(DeviceIdentityStore::identityService),
                                    std::make_shared<keychain::InMemoryKeychainItemStore>(), loop.executor());
    PairingSigner signer = identities->signer("Studio Mac", false);
    PairingDevice device;
    SignedPairing<TemporaryInvitation> invitation;
};

}  // namespace vantely::testing
