// The controller's peer channel over real peer TLS on loopback: the pinned
// host key, the 4-s handshake limit on the virtual clock, closed resources,
// and the attempt each handshake records.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkDeadlineRace.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientRealPeers.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;

// Opens one channel per test through open(), tied to `resources`, and keeps what the handshake
// callback reports so that a test can check the recorded attempt beside the task's own outcome.
class NetworkBenchmarkClientPeerChannelTest : public testing::BenchmarkClientRealPeersFixture {
protected:
    std::shared_ptr<BenchmarkResources> resources = std::make_shared<BenchmarkResources>();
    // Held by the handshake callback when it appends and by recorded() when it copies; `attempts`
    // is not touched without it.
    std::mutex attemptsMutex;
    std::vector<BenchmarkHandshakeAttempt> attempts;

    // Closes the test's resources first, while the base fixture is still up, so a channel the test
    // left open is ended before the base takes its own parts down.
    void TearDown() override {
        resources->close();
        BenchmarkClientRealPeersFixture::TearDown();
    }

    // Starts the handshake on the loop and returns at once; the test waits on the task. The
    // callback captures the fixture, so the task must not outlive it.
    runtime::Task<std::shared_ptr<PeerTLSConnection>> open(std::uint16_t port) {
        return runtime::spawn(loop.executor(), client.openPeerChannel(net::HostPortEndpoint{"127.0.0.1", port},
                                                                      controllerTLS(), resources, nullptr,
                                                                      [this](const BenchmarkHandshakeAttempt& attempt) {
                                                                          std::lock_guard lock(attemptsMutex);
                                                                          attempts.push_back(attempt);
                                                                      }));
    }
    // Returns a copy taken under the lock, so that a test can index the attempts without holding
    // it.
    std::vector<BenchmarkHandshakeAttempt> recorded() {
        std::lock_guard lock(attemptsMutex);
        return attempts;
    }
};

TEST_F(NetworkBenchmarkClientPeerChannelTest, TheInvitationHostsKeyGivesAReadyChannelOfTheBenchmarkProtocol) {
    auto connection = loop.wait(open(listenAsHost(host.hostKey)));
    EXPECT_EQ(connection->phase(), PeerTLSConnection::Phase::ready);
    EXPECT_EQ(connection->negotiatedApplicationProtocol(), std::string(BenchmarkFrame::applicationProtocol));
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_FALSE(recorded()[0].failure);
    EXPECT_FALSE(recorded()[0].networkFailure);
    resources->close();
    EXPECT_EQ(connection->phase(), PeerTLSConnection::Phase::closed) << "the test's resources close the channel";
}

TEST_F(NetworkBenchmarkClientPeerChannelTest, AnotherHostKeyIsRefusedDuringTheHandshake) {
    // The listening host presents a freshly generated key, which is not the one the controller
    // expects. Just the fact of a failure is checked, not its name.
    auto task = open(listenAsHost(crypto::P256PrivateKey::generate()));
    EXPECT_NE(testing::benchmarkFailureName(runtime::testing::failureOf(loop, task)), "none");
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_TRUE(recorded()[0].failure);
}

TEST_F(NetworkBenchmarkClientPeerChannelTest, AHandshakeThatWouldTakeLongerTimesOutAtFourSecondsClosed) {
    // A host that accepts TCP and never answers the TLS hello.
    asio::ip::tcp::acceptor silent(loop.executor(), {asio::ip::address_v4::loopback(), 0});
    // Keeps the accepted socket open. If it closed, the handshake would fail at once instead of
    // running into its limit.
    asio::ip::tcp::socket held(loop.executor());
    silent.async_accept(held, [](std::error_code) {});
    auto task = open(silent.local_endpoint().port());
    // Advancing the virtual clock before the limit sleeps on it would start the 4 s from the later
    // time, and the task would then never finish. Two sleepers show that the wait is in place.
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() >= 2; }, "the handshake and its limit");
    virtualClock.advance(4s);
    EXPECT_EQ(testing::benchmarkFailureName(runtime::testing::failureOf(loop, task)), "timedOut");
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].failure, NetworkBenchmarkFailureInfo::classifying(std::make_exception_ptr(
                                         NetworkBenchmarkFailure(NetworkBenchmarkError::timedOut))));
    // The time comes from the virtual clock, which moved by exactly 4 s, so 4000 ms can be
    // compared without a margin for real delays.
    EXPECT_DOUBLE_EQ(recorded()[0].elapsedMilliseconds, 4000.0);
    silent.close();
}

TEST_F(NetworkBenchmarkClientPeerChannelTest, ClosedResourcesFailTheStartAsClosedAndStillRecordTheAttempt) {
    // An action registered on closed resources runs at once, so a channel tied to them is closed
    // as soon as it registers.
    resources->close();
    auto task = open(listenAsHost(host.hostKey));
    EXPECT_EQ(testing::benchmarkFailureName(runtime::testing::failureOf(loop, task)), "PeerTLSError.closed");
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_TRUE(recorded()[0].failure);
    // The recorded attempt also has to convert into a local TCP diagnostics entry that counts as
    // not succeeded.
    EXPECT_FALSE(localTCPAttempt(0, "127.0.0.1", recorded()[0]).succeeded);
}

}  // namespace
}  // namespace vantely
