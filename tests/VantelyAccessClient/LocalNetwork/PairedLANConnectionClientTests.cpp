// The controller's paired dial over scripted networking: the prepared
// connection is one end of a loopback TCP connection whose other end a real
// host gateway serves, so the proof and the high-performance acknowledgement
// are the gateway's own; deadlines run on the virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/LocalNetwork/PairedLANConnectionClient.hpp"
#include "tests/VantelyAccessClient/Gateway/HostGatewayTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using runtime::testing::waitUntil;

// Each test dials through a client built from scripted storage and networking, while the host
// gateway inherited from the base fixture can serve the other end of the connection. The counters
// show how far a dial got: loads for the store, prepares for the connection, closes for the
// stream. Tests change the fields first and build the client afterwards.
class PairedLANConnectionClientTest : public testing::HostGatewayTest {
protected:
    Peer peer;
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> prepares = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);
    // The local address that the prepared connection reports. A high-performance dial needs it,
    // and an empty value makes that dial fail.
    std::optional<std::string> localHost = "192.168.1.20";
    /// What the prepared connection's start does; by default it reaches the group's host.
    std::function<awaitable<GatewayPeerIdentity>()> start;
    bool qualified = true;
    std::vector<GroupBundle> joined;
    std::optional<runtime::Task<void>> serving;

    // The base fixture comes first, as the gateway, the group and the host identity used below
    // belong to it.
    void SetUp() override {
        HostGatewayTest::SetUp();
        run(gateway->start());
        peer = connectPeer();
        joined = {group.bundle};
        start = [identity = hostIdentity()]() -> awaitable<GatewayPeerIdentity> { co_return identity; };
    }
    void TearDown() override {
        // Closing the connection lets a gateway still serving it come to an end, and the wait then
        // sees it finish before the base fixture is torn down. How serving ended does not matter
        // here, so its error is swallowed.
        peer.pair.close();
        if (serving) {
            try {
                loop.wait(*serving);
            } catch (...) {
            }
        }
        HostGatewayTest::TearDown();
    }

    PairedLANNetworking networking() {
        GatewayByteStream stream = peer.controllerEnd;
        // The capture copies the original close before the assignment replaces it. Calling
        // stream.close inside the new function would not reach the real one.
        stream.close = [close = stream.close, closes = closes] {
            ++*closes;
            close();
        };
        // The qualification is copied when the client is built, but localHost and start are read
        // when the connection is prepared. A test may therefore set those two at any time before
        // the dial.
        return {qualified, [this, stream](const PairedLANPeerRequest&) {
                    ++*prepares;
                    return PreparedPairedLANConnection{
                        stream, [host = localHost] { return host; },
                        [start = start] { return start(); }};
                }};
    }

    PairedLANConnectionClient client(const testing::TestDevice& device) {
        // Keeps the proof client's storage and replaces only the loading of joined groups, so that
        // reads are counted and the test decides which groups exist.
        PairingPersistence storage = proofClient().storage;
        storage.loadJoined = [this]() -> awaitable<std::vector<GroupBundle>> {
            ++*loads;
            co_return joined;
        };
        return PairedLANConnectionClient{device.signer(), std::move(storage), networking(), clocks.clock()};
    }
    PairedLANConnectionClient client() { return client(controller); }

    // The task is kept in the fixture because the gateway serves while the dial runs, and
    // TearDown() has to wait for it.
    void serveAs(bool localHighPerformance) { serving = serve(peer, localHighPerformance); }

    std::string failure(awaitable<GatewayByteStream> connecting) {
        return testing::failureOf([&] { run(std::move(connecting)); });
    }
    /// A dial whose start waits an hour, spawned and waiting beside its deadline.
    runtime::Task<GatewayByteStream> dialWithAStartThatNeverReturns() {
        // An hour on the virtual clock, far beyond the dial limit, so the deadline or a
        // cancellation comes first. The empty identity is never returned in these tests.
        start = [clock = clocks.clock()]() -> awaitable<GatewayPeerIdentity> {
            co_await clock.sleepUntil(clock.read().instant + 3600s);
            co_return GatewayPeerIdentity{};
        };
        // The gateway sleeps on the same clock, and may begin to while the dial
        // starts: the dial's deadline is known by its instant, the earliest.
        auto& time = clocks.continuous();
        // Taken before the dial is spawned. Virtual time stands still until a test advances it, so
        // the dial computes the same instant.
        const auto deadline = time.now() + PairedLANConnectionClient::dialLimit;
        const auto sleepersBefore = time.sleeperCount();
        auto connecting = runtime::spawn(loop.executor(), client().connect(group.groupID(), group.hostID));
        // The two new sleepers are the dial's deadline and the start above. The count is a lower
        // bound because the gateway may add sleepers of its own.
        waitUntil([&] { return time.nextDeadline() == deadline && time.sleeperCount() >= sleepersBefore + 2; },
                  "the deadline and the start wait");
        return connecting;
    }
    std::string highPerformanceFailure() {
        return testing::failureOf([&] { run(client().connectHighPerformance(group.groupID(), group.hostID)); });
    }
};

TEST_F(PairedLANConnectionClientTest, ANormalDialReturnsTheStreamWithoutReadingAnAcknowledgement) {
    readyServerWithBanner();
    serveAs(false);
    GatewayByteStream stream = run(client().connect(group.groupID(), group.hostID));
    // Had the dial looked for an acknowledgement, it would have consumed the start of the banner
    // and this read would not match.
    EXPECT_EQ(run(stream.receiveExactly(banner.size())), bytesOf(banner)) << "the banner is still unread";
    EXPECT_EQ(*closes, 0);
}

TEST_F(PairedLANConnectionClientTest, AHighPerformanceDialReadsTheAcknowledgementAndReturnsTheLocalHost) {
    serveAs(true);
    auto connection = run(client().connectHighPerformance(group.groupID(), group.hostID));
    EXPECT_EQ(connection.localHost, "192.168.1.20");
    // The gateway acknowledged without preparing a native connection, which a normal dial would
    // need.
    EXPECT_EQ(native->prepares, 0);
    EXPECT_EQ(*closes, 0);
}

TEST_F(PairedLANConnectionClientTest, AHighPerformanceDialRefusesAnotherAcknowledgement) {
    readyServerWithBanner();
    // The gateway serves a normal connection, so the first bytes the client gets are the banner in
    // place of the acknowledgement.
    serveAs(false);
    EXPECT_EQ(highPerformanceFailure(), "PairingError.unavailable") << "an RFB banner is no acknowledgement";
    EXPECT_EQ(*closes, 1);
}

TEST_F(PairedLANConnectionClientTest, AHighPerformanceDialWithoutARecordedLocalHostIsRefused) {
    // Cleared before the dial, because the value is copied when the connection is prepared. The
    // gateway does serve high performance, so the missing address is the only reason for the
    // refusal.
    localHost.reset();
    serveAs(true);
    EXPECT_EQ(highPerformanceFailure(), "PairingError.unavailable");
    EXPECT_EQ(*closes, 1);
}

TEST_F(PairedLANConnectionClientTest, RefusalsBeforeAnythingIsDialled) {
    // Takes effect because client() builds its networking anew for each dial and copies the flag
    // then.
    qualified = false;
    EXPECT_EQ(failure(client().connect(group.groupID(), group.hostID)), "PairingError.unavailable");
    EXPECT_EQ(*loads, 0) << "an unqualified network touches no store";
    qualified = true;

    EXPECT_EQ(failure(client().connect(UUID::random(), group.hostID)), "PairingError.unauthorized") << "no such group";
    EXPECT_EQ(failure(client().connect(group.groupID(), UUID::random())), "PairingError.unauthorized")
        << "no host under that id";
    // Has a key of its own but is no member of the group, while the group and host ids are
    // correct. The refusal thus depends on the device alone.
    auto stranger = testing::TestDevice::make("Stranger", PairingDevice::Kind::iPad);
    EXPECT_EQ(failure(client(stranger).connect(group.groupID(), group.hostID)), "PairingError.unauthorized")
        << "a device the group does not hold";
    // Covers the four dials above: each was refused from local knowledge, before a connection was
    // prepared or a stream had to be closed.
    EXPECT_EQ(*prepares, 0);
    EXPECT_EQ(*closes, 0);
}

// One way in which the host's identity can be wrong. GoogleTest finds PrintTo through the
// argument's type and prints the name in place of the raw bytes of the struct.
struct WrongHost {
    const char* name;
    std::function<void(GatewayPeerIdentity&)> change;
    friend void PrintTo(const WrongHost& c, std::ostream* out) { *out << c.name; }
};

class PairedLANClientRefusesTheHost : public PairedLANConnectionClientTest,
                                      public ::testing::WithParamInterface<WrongHost> {};

TEST_P(PairedLANClientRefusesTheHost, AndClosesTheStream) {
    auto identity = hostIdentity();
    // Starts from the identity that would be accepted and changes a single field, so a refusal
    // shows that this very field is checked.
    GetParam().change(identity);
    start = [identity]() -> awaitable<GatewayPeerIdentity> { co_return identity; };
    EXPECT_EQ(failure(client().connect(group.groupID(), group.hostID)), "PairingError.unauthorized");
    EXPECT_EQ(*closes, 1);
}

// The last two rows change only the length of the channel binding, to either side of 32 bytes. The
// names become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Identities, PairedLANClientRefusesTheHost,
    ::testing::Values(WrongHost{"anotherGroup", [](GatewayPeerIdentity& i) { i.groupID = UUID::random(); }},
                      WrongHost{"anotherHost", [](GatewayPeerIdentity& i) { i.hostID = UUID::random(); }},
                      WrongHost{"anotherDevice", [](GatewayPeerIdentity& i) { i.deviceID = UUID::random(); }},
                      WrongHost{"anotherKey",
                                [](GatewayPeerIdentity& i) {
                                    i.publicKey = testing::TestDevice::make("Other").device.publicKey;
                                }},
                      WrongHost{"binding31", [](GatewayPeerIdentity& i) { i.channelBinding.resize(31); }},
                      WrongHost{"binding33", [](GatewayPeerIdentity& i) { i.channelBinding.push_back(0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairedLANConnectionClientTest, AStartThatNeverReturnsEndsAtThirtySeconds) {
    auto connecting = dialWithAStartThatNeverReturns();
    // One second short of the 30-second limit the dial must still be running; the next second ends
    // it.
    clocks.advance(29s);
    EXPECT_FALSE(connecting.isFinished());
    clocks.advance(1s);
    EXPECT_EQ(testing::failureOf([&] { loop.wait(connecting); }), "GatewayError.handshakeTimedOut");
    // At least one close is asked for, not exactly one, so the deadline and the dial's own
    // clean-up may both close the stream.
    EXPECT_GE(*closes, 1);
}

TEST_F(PairedLANConnectionClientTest, AFailureAfterTheDeadlineIsReportedAsItsTimeout) {
    start = [this]() -> awaitable<GatewayPeerIdentity> {
        // The start itself moves the clock past the 30-second deadline and then fails, so both
        // causes are present when the dial ends. The timeout takes precedence over the later
        // error.
        clocks.advance(31s);
        throw PairingFailure(PairingError::unauthorized);
    };
    EXPECT_EQ(failure(client().connect(group.groupID(), group.hostID)), "GatewayError.handshakeTimedOut");
    // The clock stays at 31 seconds, but the new dial counts its 30 seconds from there. Its
    // failure therefore falls within the limit and keeps its own name.
    start = []() -> awaitable<GatewayPeerIdentity> { throw PairingFailure(PairingError::denied); };
    EXPECT_EQ(failure(client().connect(group.groupID(), group.hostID)), "PairingError.denied")
        << "the same kind of error before the deadline passes unchanged";
}

TEST_F(PairedLANConnectionClientTest, CancellingTheDialClosesTheStream) {
    auto connecting = dialWithAStartThatNeverReturns();
    // The helper has already waited until the dial is asleep in its start, so this cancels a dial
    // under way and not one that has yet to begin.
    connecting.cancel();
    // Cancellation comes out as its own exception and is not turned into a pairing error or a
    // timeout.
    EXPECT_THROW(loop.wait(connecting), runtime::TaskCancelled);
    EXPECT_GE(*closes, 1);
}

}  // namespace
}  // namespace vantely
