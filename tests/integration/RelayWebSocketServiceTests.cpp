// Relay sockets joining sessions of the service on loopback: two of them
// carry 16 MiB each way byte for byte, a re-attached socket gets a later
// carrier epoch, and the service's end of a session and its refusal of a
// device reach the socket's users as such.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessClient/Records/RelaySessionEnded.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/integration/AllocatedRelaySession.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {
namespace {

// Joins relay sockets to the session that the base fixture allocates, with the owner's device on
// the host allocation and the claimant's on the controller allocation. Sockets joined through the
// helpers run on one shared loop thread, while the bulk exchange gives each end a loop of its own.
// A test has to join a socket before it can read its epoch or wait for its failure.
class RelayWebSocketService : public AllocatedRelaySession {
protected:
    std::shared_ptr<RelayWebSocket> joinAsHost(bool reattaching = false) {
        return joinRelaySession(loop_.executor(), relayURL(hostAllocation_), hostAllocation_, pairing_.owner,
                                std::nullopt, reattaching);
    }
    std::shared_ptr<RelayWebSocket> joinAsController(bool reattaching = false) {
        return joinRelaySession(loop_.executor(), relayURL(controllerAllocation_), controllerAllocation_,
                                pairing_.claimant, std::nullopt, reattaching);
    }

    // Blocks until one receive finishes and turns the outcome into text. A message that does
    // arrive is dropped and gives "nothing"; an unexpected failure gives its own what(), so a
    // failed comparison prints what came instead of the session's end.
    std::string receiveFailure(const std::shared_ptr<RelayWebSocket>& socket) {
        try {
            awaitOn(loop_.executor(), socket->receive());
            return "nothing";
        } catch (const RelaySessionEndedFailure&) {
            return "RelaySessionEnded.closed";
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }

    PeerThread loop_;
};

TEST_F(RelayWebSocketService, SixteenMebibytesCrossEachWayThroughOneSessionByteForByte) {
    constexpr std::uint64_t eachWay = 16 << 20;
    const auto [atHost, atController] = exchangeBothWays([&](std::size_t end, RelayEndsMeeting& meeting) {
        const auto& allocation = end == 0 ? hostAllocation_ : controllerAllocation_;
        // Lives until the exchange has returned, since the return expression is evaluated before
        // the loop is destroyed.
        PeerThread loop;
        return exchangeOverRelay(loop.executor(), relayURL(allocation), allocation,
                                 end == 0 ? pairing_.owner : pairing_.claimant, eachWay, meeting,
                                 RelayChannelPacing::loopbackThroughputProbe);
    });

    EXPECT_EQ(atController.received, atHost.sent);
    EXPECT_EQ(atHost.received, atController.sent);
    // Two empty values would also pass the comparisons above; this shows that a 32-byte value was
    // really produced.
    EXPECT_EQ(atHost.sent.size(), 32u);
}

TEST_F(RelayWebSocketService, AReattachedSocketJoinsAtALaterCarrierEpoch) {
    ASSERT_EQ(hostAllocation_.carrierVersion, std::optional<std::int64_t>(1));
    auto host = joinAsHost();
    auto controller = joinAsController();
    EXPECT_EQ(host->carrierEpoch(), std::optional<std::uint64_t>(0));
    auto hostAgain = joinAsHost(true);
    // Stops the test here when there is no epoch, because dereferencing an empty optional below
    // would be undefined.
    ASSERT_TRUE(hostAgain->carrierEpoch());
    // The first host socket joined at epoch 0, so any later epoch passes; the exact number is left
    // open.
    EXPECT_GE(*hostAgain->carrierEpoch(), 1u);
}

TEST_F(RelayWebSocketService, ASessionTheServiceEndsReachesAReaderAsEnded) {
    auto host = joinAsHost();
    auto controller = joinAsController();
    auto cancel = pairing_.owner.sign(serviceRendezvousRequest(pairing_.route(), pairing_.owner.device,
                                                               RendezvousRequest::Cancel{hostAllocation_.sessionID}));
    expectCase<RendezvousResponse::Ok>(serviceRendezvous(client_, cancel));
    // Both reads start only after the cancel was answered, so the end must still reach a reader
    // that comes late, including the controller, which did not ask for it.
    EXPECT_EQ(receiveFailure(host), "RelaySessionEnded.closed");
    EXPECT_EQ(receiveFailure(controller), "RelaySessionEnded.closed");
}

TEST_F(RelayWebSocketService, AJoinSignedByAnotherDeviceIsRefusedAsUnauthorized) {
    try {
        // The allocation is the host's but the signer is the claimant. The join must throw, or the
        // next line fails the test.
        joinRelaySession(loop_.executor(), relayURL(hostAllocation_), hostAllocation_, pairing_.claimant);
        ADD_FAILURE() << "the relay took a join signed by another device";
    } catch (const PairingFailure& failure) {
        EXPECT_EQ(failure.code(), PairingError::unauthorized);
    }
}

}  // namespace
}  // namespace vantely::testing
