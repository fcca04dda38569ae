// The rendezvous transport against the real service under its own name, over
// TLS with the lab's test authority, from a host behind the lab's NAT: its
// signed requests come back as the service answered them. (A controller's
// connect through the transport opens the lab's relay test.)

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/ServiceTestClient.hpp"

namespace vantely::testing {
namespace {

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
        EXPECT_EQ(controlCloseCode(*host.socket), websocket_close::normal);
    });
}

}  // namespace
}  // namespace vantely::testing
