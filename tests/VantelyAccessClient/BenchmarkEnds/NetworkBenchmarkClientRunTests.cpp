// The run of one path test: one at a time, options and link checked before
// any network activity, bounded by the link's lifetime, cancellable, and
// always ending in a result. Real peer TLS on loopback, deadlines on a
// virtual clock.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientValidation.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientRealPeers.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

// Drives whole runs through the client's public run(). Time has two sources here: a wall clock
// frozen at a chosen distance from the link's expiry, and the fixture's virtual clock, which the
// tests advance.
class NetworkBenchmarkClientRunTest : public testing::BenchmarkClientRealPeersFixture {
protected:
    testing::BenchmarkStageLog stages;

    /// A client whose wall clock stands `remaining` before the link's expiry.
    std::unique_ptr<NetworkBenchmarkClient> clientWith(std::vector<TraversalEndpoint> candidates,
                                                       std::chrono::seconds remaining = std::chrono::seconds(600)) {
        // With 60 s remaining, the wall clock reads 60 s before the expiry and stays there. An
        // expiry during a run can therefore show up only through a deadline on the virtual clock.
        const std::chrono::system_clock::time_point wall{std::chrono::seconds(host.expiresAt()) - remaining};
        // The service URL may be plain HTTP because its host is loopback; the client's constructor
        // throws for a remote one.
        return std::make_unique<NetworkBenchmarkClient>(
            host.link(std::move(candidates)), *URL::parse("http://127.0.0.1:9"), TransportTestPolicy::defaultPolicy(),
            NetworkBenchmarkClientClocks{.clock = virtualClock.clock(), .now = [wall] { return wall; }});
    }
    // The default options are the smallest that pass the option check, 65536 bytes and 3 pings, so
    // a test that does not care about options gets past it. `tested` is held by reference and must
    // outlive the task.
    runtime::Task<NetworkBenchmarkResult> run(NetworkBenchmarkClient& tested, NetworkBenchmarkPath path,
                                              NetworkBenchmarkOptions options = {.bytesPerDirection = 65536,
                                                                                 .pingCount = 3}) {
        return runtime::spawn(loop.executor(), tested.run(path, options, stages.sink()));
    }
    /// Starts a local TCP run against a host that authenticates and then
    /// never answers the hello, and waits until the hello is out.
    runtime::Task<NetworkBenchmarkResult> runUntilValidation(NetworkBenchmarkClient& tested) {
        auto task = run(tested, NetworkBenchmarkPath::localTCP);
        runtime::testing::waitUntil(
            [&] {
                // Takes one copy of the log and looks at its last entry, after ruling out an empty
                // log, on which back() would be undefined.
                const auto now = stages.seen();
                return !now.empty() && now.back() == "path-validation";
            },
            "the hello");
        return task;
    }
    // The single candidate is a real listener with the link's own host key, so the handshake
    // succeeds and the run gets as far as path validation.
    std::unique_ptr<NetworkBenchmarkClient> clientOfAListeningHost(
        std::chrono::seconds remaining = std::chrono::seconds(600)) {
        return clientWith({{"127.0.0.1", listenAsHost(host.hostKey)}}, remaining);
    }
};

// A run turned away as busy never began, so it carries no elapsed time, failure information or
// routing. A run refused for its options differs: it has routing and an elapsed time of 0.
void expectNetworkBenchmarkRunBusy(const NetworkBenchmarkResult& result) {
    EXPECT_EQ(result.error, NetworkBenchmarkError::busy);
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.stage, "connecting");
    EXPECT_FALSE(result.elapsedMilliseconds);
    EXPECT_FALSE(result.failureInfo);
    EXPECT_FALSE(result.routing);
}

TEST_F(NetworkBenchmarkClientRunTest, EveryPathIsBusyAfterClose) {
    auto tested = clientWith({});
    tested->close();
    // The closed client answers for each path in turn, and the shared log stays empty throughout,
    // so none of them reported progress.
    for (const NetworkBenchmarkPath path : allCases<NetworkBenchmarkPath>()) {
        SCOPED_TRACE(std::string(caseName(path)));
        const NetworkBenchmarkResult result = loop.wait(run(*tested, path));
        EXPECT_EQ(result.path(), path);
        expectNetworkBenchmarkRunBusy(result);
    }
    EXPECT_TRUE(stages.seen().empty());
}

TEST_F(NetworkBenchmarkClientRunTest, OptionsAreBoundedBeforeAnyProgress) {
    struct Case {
        std::int64_t bytes, pings;
        bool accepted;
    };
    // Both ranges include their ends: 65536 to 33554432 bytes (64 KiB to 32 MiB) and 3 to 32
    // pings. Each refused row breaks one bound by one, such as 65535 bytes with 3 pings, and the
    // two accepted rows sit on the lower and the upper ends.
    const std::vector<Case> cases{{65535, 3, false},  {33554433, 32, false}, {65536, 2, false},
                                  {65536, 33, false}, {65536, 3, true},      {33554432, 32, true}};
    // One client serves all six runs, so a run that kept its turn after a refusal would make the
    // next one busy.
    auto tested = clientWith({});
    for (const Case& item : cases) {
        SCOPED_TRACE(std::to_string(item.bytes) + " bytes, " + std::to_string(item.pings) + " pings");
        stages.clear();
        const NetworkBenchmarkResult result = loop.wait(
            run(*tested, NetworkBenchmarkPath::localTCP, {.bytesPerDirection = item.bytes, .pingCount = item.pings}));
        // Both outcomes have the status "unavailable"; the error and the stages tell a refused
        // option from a missing candidate.
        EXPECT_EQ(result.status, "unavailable");
        EXPECT_TRUE(result.routing);
        if (item.accepted) {
            // Past the checks the test runs and finds no local candidate.
            EXPECT_EQ(result.error, NetworkBenchmarkError::unavailable);
            EXPECT_EQ(stages.seen(), (std::vector<std::string>{"connecting", "credentials", "local-discovery"}));
        } else {
            EXPECT_EQ(result.error, NetworkBenchmarkError::limit);
            EXPECT_EQ(result.stage, "connecting");
            EXPECT_TRUE(stages.seen().empty());
            EXPECT_EQ(result.elapsedMilliseconds, 0.0);
        }
    }
}

TEST_F(NetworkBenchmarkClientRunTest, ALinkExpiringNowIsExpired) {
    // With 0 s remaining the wall clock equals the expiry, and that moment already counts as
    // expired.
    auto tested = clientWith({}, std::chrono::seconds(0));
    const NetworkBenchmarkResult result = loop.wait(run(*tested, NetworkBenchmarkPath::relay));
    EXPECT_EQ(result.error, NetworkBenchmarkError::expired);
    EXPECT_EQ(result.status, "unavailable");
    EXPECT_EQ(result.stage, "connecting");
    EXPECT_TRUE(stages.seen().empty());
}

TEST_F(NetworkBenchmarkClientRunTest, ASecondRunWhileOneIsInProgressIsBusy) {
    auto tested = clientOfAListeningHost();
    auto first = runUntilValidation(*tested);
    // The second run asks for a different path and is still busy: the limit is one run per client,
    // not one per path.
    expectNetworkBenchmarkRunBusy(loop.wait(run(*tested, NetworkBenchmarkPath::relay)));
    // Ends the first run, which would otherwise wait for a host that never answers. Its result
    // still arrives and names the stage it had reached.
    tested->close();
    const NetworkBenchmarkResult result = loop.wait(first);
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.stage, "path-validation");
}

TEST_F(NetworkBenchmarkClientRunTest, ALinkExpiringWithinThreeMinutesBoundsTheTest) {
    auto tested = clientOfAListeningHost(std::chrono::seconds(60));
    auto task = runUntilValidation(*tested);
    // The link has 60 s left, so the run must still be going after 59 s and end at 60 s, with an
    // elapsed time of 60000 ms. Waiting for validation first matters, as the deadline has to be
    // set before the clock moves.
    virtualClock.advance(std::chrono::seconds(59));
    EXPECT_FALSE(task.isFinished());
    virtualClock.advance(std::chrono::seconds(1));
    const NetworkBenchmarkResult result = loop.wait(task);
    EXPECT_EQ(result.error, NetworkBenchmarkError::timedOut);
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.stage, "path-validation");
    ASSERT_TRUE(result.elapsedMilliseconds);
    EXPECT_NEAR(*result.elapsedMilliseconds, 60000.0, 1.0);
}

TEST_F(NetworkBenchmarkClientRunTest, ALongLivedLinkLeavesTheTestToItsChannelsLimit) {
    auto tested = clientOfAListeningHost(std::chrono::seconds(600));
    auto task = runUntilValidation(*tested);
    // The link's 600 s lie beyond the three minutes within which an expiry bounds the test, so the
    // channel's own limit ends the run. Stopping one second short of that limit shows that nothing
    // ends it earlier.
    virtualClock.advance(benchmarkClientChannelLimit - std::chrono::seconds(1));
    EXPECT_FALSE(task.isFinished());
    virtualClock.advance(std::chrono::seconds(1));
    const NetworkBenchmarkResult result = loop.wait(task);
    EXPECT_EQ(result.status, "failed");
    EXPECT_EQ(result.stage, "path-validation");
}

/// A loopback port nobody listens on: connecting is refused, and the dial
/// waits for the network to change until its handshake limit.
std::uint16_t networkBenchmarkRunRefusingPort(runtime::testing::TestLoop& loop) {
    // Port 0 lets the system pick a free port. The acceptor closes when the function returns, and
    // from then on connections to that port are refused.
    runtime::asio::ip::tcp::acceptor acceptor(loop.executor(), {runtime::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// The closing check passes empty options on purpose: they fail the option check, so `limit` shows
// that the new run got its turn, whereas a turn still held would give `busy`.
TEST_F(NetworkBenchmarkClientRunTest, CancellingDuringSetUpEndsTheRunAsCancelled) {
    auto tested = clientWith({{"127.0.0.1", networkBenchmarkRunRefusingPort(loop)}});
    auto task = run(*tested, NetworkBenchmarkPath::localTCP);
    // Cancels only once the candidate's handshake stage is reported, so that the stage in the
    // result is known in advance.
    runtime::testing::waitUntil(
        [&] {
            const auto now = stages.seen();
            return !now.empty() && now.back() == "peer-authentication";
        },
        "the candidate's handshake");
    task.cancel();
    // Cancellation does not surface as an exception here; the task still yields a result, with its
    // own status and the stage reached.
    const NetworkBenchmarkResult result = loop.wait(task);
    EXPECT_EQ(result.error, NetworkBenchmarkError::cancelled);
    EXPECT_EQ(result.status, "cancelled");
    EXPECT_EQ(result.stage, "peer-authentication");
    // The run gave its turn back.
    EXPECT_EQ(loop.wait(run(*tested, NetworkBenchmarkPath::localTCP, {})).error, NetworkBenchmarkError::limit);
}

}  // namespace
}  // namespace vantely
