// One source observation against a scripted WebSocket server on loopback
// (tests/support/websocket_peer.py), which answers as told.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Routes/SourceObservation.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/ScopedServiceSettings.hpp"
#include "tests/support/WebSocketPeer.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::WebSocketPeer;
namespace asio = runtime::asio;

// The observer's wall clock and the registration's issue time both read this value, so expiry can
// be checked exactly: an answer good for 30 s expires at 1'800'000'030.
constexpr std::int64_t now = 1'800'000'000;
const std::vector<std::uint16_t> observedPorts{50000, 50001};

class SourceObservationTest : public ::testing::Test {
protected:
    // New options on every call, but with the fixture's one budget, so a test can read or fill the
    // same count the observation is admitted against.
    SourceObservationOptions options() const {
        SourceObservationOptions options;
        options.wallSeconds = [] { return now; };
        options.budget = budget_;
        return options;
    }

    std::string urlOf(const WebSocketPeer& peer) const {
        return "ws://127.0.0.1:" + std::to_string(peer.port()) + "/v3/control/" +
               std::to_string(registration_.route.shardIndex());
    }

    // An ordinary function, not a coroutine: it returns the awaitable and the caller decides how
    // to run it. observe() waits for it, while the timeout and cancellation tests spawn it as a
    // task they can still reach.
    asio::awaitable<DirectSourceObservation> observing(const WebSocketPeer& peer, SourceObservationOptions options,
                                                       std::vector<std::uint16_t> ports = observedPorts) const {
        return SourceObservation::observe(urlOf(peer), "127.0.0.1", std::move(ports), registration_, host_.signer(),
                                          30s, std::move(options));
    }

    DirectSourceObservation observe(const WebSocketPeer& peer, std::vector<std::uint16_t> ports = observedPorts) {
        return testing::awaitOn(thread_.executor(), observing(peer, options(), std::move(ports)));
    }

    testing::TemporaryDirectory directory_;
    testing::TestDevice host_ = testing::TestDevice::make("Studio Mac");
    UUID leaseID_ = UUID::random();
    // Members are initialized in declaration order, so host_ and leaseID_ must stay above this
    // one, which reads both. The request opens a lease; the observation asks about that same route
    // and lease, as the first test checks.
    RendezvousRequest registration_{AccessRoute{AccessRoute::Paired{UUID::random(), host_.device.id}},
                                    host_.device,
                                    RendezvousRequest::Open{leaseID_},
                                    now,
                                    UUID::random(),
                                    std::nullopt,
                                    std::nullopt};
    std::shared_ptr<SourceObservationBudget> budget_ = std::make_shared<SourceObservationBudget>();
    // Declared last, so it is destroyed first, before the budget and the host identity that work
    // on its executor may still use.
    testing::PeerThread thread_;
};

TEST_F(SourceObservationTest, TheServiceEchoesTheSignedRequestAndNamesTheSource) {
    WebSocketPeer peer(directory_, WebSocketPeer::plain({"challenge", "observe:30", "wait-close"}));
    auto observation = observe(peer);
    EXPECT_EQ(observation.address, "198.51.100.7");
    EXPECT_EQ(observation.expiresAt, now + 30);
    const RendezvousRequest& request = observation.request.payload;
    EXPECT_NO_THROW(observation.request.verify(host_.device.publicKey, host_.device.id));
    EXPECT_EQ(request.route, registration_.route);
    EXPECT_EQ(request.issuedAt, now);
    EXPECT_FALSE(request.carrierVersion || request.activeSessionID);
    const auto& asked = std::get<RendezvousRequest::ObserveSource>(request.operation);
    EXPECT_EQ(asked.leaseID, leaseID_);
    EXPECT_EQ(asked.ports, observedPorts);
    EXPECT_EQ(budget_->snapshot().active, 0);
    // 1006 is the WebSocket code for a connection that ended without a close frame, so the client
    // drops the connection and makes no closing handshake.
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1006");
}

// A bad challenge and a bad observation end in the same invalidProof, and both give their place in
// the budget back. The refused lifetimes lie on either side of the accepted one: 0 s and 31 s
// fail, while 30 s passes in the test above.
TEST_F(SourceObservationTest, AnythingButTheAskedObservationInOneBinaryMessageIsRefused) {
    struct Case {
        const char* label;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"a text challenge", {"send-text:hello"}},
        {"an empty challenge", {"send-bytes:0"}},
        {"a challenge of 16385 bytes", {"send-bytes:16385"}},
        {"a changed echo", {"challenge", "observe:30:tampered"}},
        {"an observation expiring now", {"challenge", "observe:0"}},
        {"an observation expiring after 31 s", {"challenge", "observe:31"}},
        {"an observation in a text message", {"challenge", "observe:30:text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto steps = c.steps;
        // Keeps the peer connected until the client ends the connection, so the refusal comes from
        // the message and not from a peer that left.
        steps.push_back("wait-close");
        WebSocketPeer peer(directory_, WebSocketPeer::plain(steps));
        EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { observe(peer); }), PairingError::invalidProof);
        EXPECT_EQ(budget_->snapshot().active, 0);
    }
}

// The 30 s limit runs on a virtual clock, so the test need not wait it out. The script sends no
// challenge, which keeps the observation pending until the clock moves.
TEST_F(SourceObservationTest, TheTimeLimitEndsTheConnectionAsTimedOut) {
    WebSocketPeer peer(directory_, WebSocketPeer::plain({"peer", "wait-close"}));
    runtime::VirtualClock clock;
    // this-> is needed because the new local already hides the member of that name in its own
    // initializer; observing below is the same.
    auto options = this->options();
    options.clock = clock.clock();
    auto observing = runtime::spawn(thread_.executor(), this->observing(peer, options));
    // First the connection, then a sleeper on the virtual clock, must be there before time moves.
    // Advancing earlier could pass the 30 s before the limit is set, and the observation would
    // then wait for another 30 s that never come.
    peer.awaitLine("peer");
    while (clock.sleeperCount() == 0) std::this_thread::sleep_for(1ms);
    clock.advance(30s);
    auto failure = testing::failureCaseOf<PeerTLSError>(
        [&] { asio::co_spawn(thread_.executor(), observing.value(), asio::use_future).get(); });
    EXPECT_EQ(failure, PeerTLSError::timedOut);
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1006");
    EXPECT_EQ(budget_->snapshot().active, 0);
}

TEST_F(SourceObservationTest, CancellingTheObservingTaskClosesTheConnection) {
    WebSocketPeer peer(directory_, WebSocketPeer::plain({"peer", "wait-close"}));
    auto observing = runtime::spawn(thread_.executor(), this->observing(peer, options()));
    // Waiting for this line makes the cancellation meet an open connection; cancelled earlier, the
    // task could end before connecting, and no closed line would follow.
    peer.awaitLine("peer");
    observing.cancel();
    EXPECT_THROW(asio::co_spawn(thread_.executor(), observing.value(), asio::use_future).get(),
                 runtime::TaskCancelled);
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1006");
    EXPECT_EQ(budget_->snapshot().active, 0);
}

TEST_F(SourceObservationTest, ARefusalBeforeAdmissionLeavesTheBudgetAsItWas) {
    WebSocketPeer peer(directory_, WebSocketPeer::plain({"challenge", "observe:30", "wait-close"}));
    EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { observe(peer, {49151}); }), PairingError::invalidProof);
    EXPECT_EQ(budget_->snapshot().active, 0);

    // Fills the budget by hand, without connections, so the next observation is one too many. If a
    // refused observation gave back a place it never took, the count below would be one short.
    for (int i = 0; i < SourceObservationBudget::maximumActive; ++i) budget_->admit(runtime::ContinuousClock::now());
    EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { observe(peer); }), PairingError::capacity);
    EXPECT_EQ(budget_->snapshot().active, SourceObservationBudget::maximumActive);
}

// The default host is read from the settings when the options are constructed, so an object made
// after the override has the new name.
TEST(SourceObservationOptions, TheServiceHostIsTheConfiguredOne) {
    EXPECT_EQ(SourceObservationOptions().serviceHostName, settings::processServiceSettings().serviceHost);
    testing::ScopedServiceSettings configured(testing::ScopedServiceSettings::withHost("access.example.test"));
    EXPECT_EQ(SourceObservationOptions().serviceHostName, "access.example.test");
}

}  // namespace
}  // namespace vantely
