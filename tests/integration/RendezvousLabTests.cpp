// The rendezvous transport against the real service under its own name, over
// TLS with the lab's test authority, from devices behind the lab's NATs: a
// host's signed requests come back as the service answered them, and a
// controller's connect gives an allocation whose relay URL both ends join as
// relay WebSockets and exchange bytes through, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/ServiceTestClient.hpp"

namespace vantely::testing {
namespace {

/// The transport every device of the lab builds: the service's own base URL.
RendezvousTransport serviceTransportOn(const runtime::asio::any_io_executor& executor) {
    RendezvousTransportOptions options;
    options.executor = executor;
    return RendezvousTransport::fromBaseURL(*URL::parse("https://" + NetLab::serviceHostName), false, options);
}

/// The failure the exchange ended with; absent when it returned a result.
std::optional<PairingError> rendezvousFailure(const runtime::asio::any_io_executor& executor,
                                              const RendezvousTransport& transport,
                                              const SignedPairing<RendezvousRequest>& request) {
    try {
        awaitOn(executor, transport.send(request));
        return std::nullopt;
    } catch (const PairingFailure& failure) {
        return failure.code();
    }
}

/// How the service ends a control socket, passing over the events before.
std::uint16_t controlCloseCode(ServiceTestSocket& socket) {
    for (;;) {
        auto event = socket.receive();
        if (auto* closed = std::get_if<ServiceTestClosed>(&event)) return closed->code;
    }
}

using RendezvousLab = ServiceLabSuite;

TEST_F(RendezvousLab, AHostsSignedRequestsComeBackOverTLSAsTheServiceAnsweredThem) {
    inNamespace("host1", [&] {
        awaitService();
        ServicePairing pairing(client_);
        pairing.pair();
        ServiceTestHost host(client_, pairing.owner, pairing.route());
        host.registerLease();
        PeerThread loop;
        const auto transport = serviceTransportOn(loop.executor());
        auto request = [&](const TestDevice& device, RendezvousRequest::Operation operation) {
            return device.sign(serviceRendezvousRequest(pairing.route(), device.device, std::move(operation)));
        };

        // The service keeps registrations to the control socket and refuses
        // them here; a device that is not the route's host is refused before.
        EXPECT_EQ(rendezvousFailure(loop.executor(), transport,
                                    request(pairing.owner, RendezvousRequest::Open{UUID::random()})),
                  PairingError::invalidProof);
        EXPECT_EQ(rendezvousFailure(loop.executor(), transport,
                                    request(pairing.claimant, RendezvousRequest::Open{UUID::random()})),
                  PairingError::unauthorized);

        auto withdrawn = awaitOn(loop.executor(),
                                 transport.send(request(pairing.owner, RendezvousRequest::Withdraw{host.leaseID})));
        EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Ok>(withdrawn));
        EXPECT_EQ(controlCloseCode(*host.socket), 1000);
    });
}

TEST_F(RendezvousLab, AControllersConnectGivesARelayURLOnWhichBothEndsJoinAndExchangeBytes) {
    ServicePairing pairing(client_);
    std::unique_ptr<ServiceTestHost> host;
    inNamespace("host1", [&] {
        awaitService();
        pairing.pair();
        host = std::make_unique<ServiceTestHost>(client_, pairing.owner, pairing.route());
        host->registerLease();
        host->heartbeat();
    });
    ASSERT_TRUE(host && host->socket);

    std::optional<RelayAllocation> controllerAllocation;
    inNamespace("host2", [&] {
        PeerThread loop;
        const auto transport = serviceTransportOn(loop.executor());
        auto connect = pairing.claimant.sign(serviceRendezvousRequest(pairing.route(), pairing.claimant.device,
                                                                      RendezvousRequest::Connect{UUID::random()}));
        auto result = awaitOn(loop.executor(), transport.send(connect));
        controllerAllocation = expectCase<RendezvousResponse::Allocation>(result).value;
    });
    ASSERT_TRUE(controllerAllocation);
    const auto hostAllocation = host->nextOffer();
    ASSERT_EQ(hostAllocation.sessionID, controllerAllocation->sessionID);
    EXPECT_EQ(hostAllocation.role, RelayRole::host);
    EXPECT_EQ(controllerAllocation->role, RelayRole::controller);

    constexpr std::uint64_t eachWay = 256 << 10;
    const auto [atHost, atController] = exchangeBothWays([&](std::size_t end, RelayEndsMeeting& meeting) {
        const auto& allocation = end == 0 ? hostAllocation : *controllerAllocation;
        RelayExchangeDigests digests;
        inNamespace(end == 0 ? "host1" : "host2", [&] {
            // Started here, so its sockets and name lookups are the namespace's.
            PeerThread loop;
            const auto url = serviceTransportOn(loop.executor()).relayURLFor(allocation);
            EXPECT_EQ(url.absoluteString(), "wss://" + NetLab::serviceHostName + "/v3/relay/" +
                                        std::to_string(allocation.relayShard));
            digests = exchangeOverRelay(loop.executor(), url, allocation, end == 0 ? pairing.owner : pairing.claimant,
                                        eachWay, meeting);
        });
        return digests;
    });

    EXPECT_EQ(atController.received, atHost.sent);
    EXPECT_EQ(atHost.received, atController.sent);
    EXPECT_EQ(atHost.sent.size(), 32u);
}

}  // namespace
}  // namespace vantely::testing
