// The local TCP path's dial over real peer TLS on loopback: candidates tried
// in order until one authenticates, each attempt and the discovery recorded.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientLocalDial.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientRealPeers.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

// Each test builds a client with its own candidates, spawns the dial on the loop, moves the
// virtual clock past the refused candidates and then reads the stages and diagnostics that were
// recorded. The listener, the loop and the clock come from the base fixture.
class BenchmarkClientLocalDialTest : public testing::BenchmarkClientRealPeersFixture {
protected:
    testing::BenchmarkStageLog stages;

    /// Lets `count` refused candidates reach their 4-s handshake limit: a
    /// refused dial waits for the network to change rather than failing.
    void expireRefusedCandidates(int count) {
        for (int attempt = 0; attempt < count; ++attempt) {
            runtime::testing::waitUntil(
                [&] {
                    // Holds only once the current candidate has armed its timer at the present
                    // virtual time. Advancing earlier would start that timer from the later time,
                    // and the candidate would then outlast the step meant for it.
                    return virtualClock.nextDeadline() == virtualClock.now() + NetworkBenchmarkClient::handshakeLimit;
                },
                "the next candidate's handshake limit");
            // Expires exactly one candidate. The next one measures its limit from the new time, so
            // two refused candidates take 8 virtual seconds in all.
            virtualClock.advance(NetworkBenchmarkClient::handshakeLimit);
        }
    }
    /// A loopback port nobody listens on: connecting is refused.
    std::uint16_t refusingPort() {
        // Port 0 lets the system pick a free port. The acceptor closes when the function returns,
        // which leaves the port number without a listener.
        asio::ip::tcp::acceptor acceptor(loop.executor(), {asio::ip::address_v4::loopback(), 0});
        return acceptor.local_endpoint().port();
    }
    // The fixture's own client has a link without candidates, so each test makes another one. It
    // takes over that client's clocks, which keeps its handshake limit on the virtual clock that
    // the tests advance.
    std::unique_ptr<NetworkBenchmarkClient> clientWith(std::vector<TraversalEndpoint> candidates) {
        return std::make_unique<NetworkBenchmarkClient>(host.link(std::move(candidates)),
                                                        *URL::parse("http://127.0.0.1:9"),
                                                        TransportTestPolicy::defaultPolicy(), client.clocks());
    }
    // The diagnostics sit behind a shared pointer, so what the dial records can still be read
    // through the test's own object afterwards.
    BenchmarkClientTest test() {
        return {.path = NetworkBenchmarkPath::localTCP,
                .start = virtualClock.now(),
                .clock = virtualClock.clock(),
                .progress = stages.sink(),
                .result = NetworkBenchmarkResult(NetworkBenchmarkPath::localTCP, NetworkBenchmarkDate::now()),
                .tcpDiagnostics = std::make_shared<runtime::LockedState<NetworkBenchmarkTCPDiagnostics>>()};
    }
    // Copies the value out under the lock, so the checks work on a snapshot and hold no lock.
    NetworkBenchmarkTCPDiagnostics recorded(const BenchmarkClientTest& made) {
        return made.tcpDiagnostics->withLock([](const NetworkBenchmarkTCPDiagnostics& value) { return value; });
    }
};

TEST_F(BenchmarkClientLocalDialTest, CandidatesAreTriedInOrderUntilTheLastAnswers) {
    const std::uint16_t listening = listenAsHost(host.hostKey);
    auto local = clientWith({{"127.0.0.1", refusingPort()}, {"127.0.0.1", refusingPort()}, {"127.0.0.1", listening}});
    BenchmarkClientTest made = test();
    auto task =
        runtime::spawn(loop.executor(), dialBenchmarkClientLocalCandidates(*local, made, controllerTLS(), resources));
    // Two of the three candidates refuse. The third must answer without a further step of the
    // clock.
    expireRefusedCandidates(2);
    auto connection = loop.wait(task);
    EXPECT_EQ(connection->phase(), PeerTLSConnection::Phase::ready);
    // Discovery is reported once, then authentication once for each candidate tried, the refused
    // ones included.
    EXPECT_EQ(stages.seen(), (std::vector<std::string>{"local-discovery", "peer-authentication", "peer-authentication",
                                                       "peer-authentication"}));
    const auto diagnostics = recorded(made);
    ASSERT_EQ(diagnostics.attempts.size(), 3u);
    // Attempts are stored in the order of the candidates, and only index 2, the listening port, is
    // marked as a success.
    for (std::int64_t index = 0; index < 3; ++index) {
        EXPECT_EQ(diagnostics.attempts[index].candidateIndex, index);
        EXPECT_EQ(diagnostics.attempts[index].addressFamily, 4);
        EXPECT_EQ(diagnostics.attempts[index].succeeded, index == 2);
    }
    ASSERT_TRUE(diagnostics.discovery);
    EXPECT_EQ(diagnostics.discovery->reason, DirectRouteDiscoveryDiagnostics::Reason::resolved);
    EXPECT_EQ(diagnostics.discovery->advertisedCandidates, 3);
    EXPECT_EQ(diagnostics.discovery->eligibleCandidates, 3);
}

TEST_F(BenchmarkClientLocalDialTest, WithoutCandidatesTheDialIsUnavailable) {
    auto local = clientWith({});
    BenchmarkClientTest made = test();
    auto task =
        runtime::spawn(loop.executor(), dialBenchmarkClientLocalCandidates(*local, made, controllerTLS(), resources));
    // No clock step is needed: with nothing to dial, the failure comes without waiting for a
    // handshake limit.
    EXPECT_EQ(testing::benchmarkFailureName(runtime::testing::failureOf(loop, task)), "unavailable");
    const auto diagnostics = recorded(made);
    // The discovery is recorded even though the dial fails, and its reason tells an empty list
    // from candidates that did not answer.
    ASSERT_TRUE(diagnostics.discovery);
    EXPECT_EQ(diagnostics.discovery->reason, DirectRouteDiscoveryDiagnostics::Reason::noCandidates);
    EXPECT_EQ(diagnostics.discovery->advertisedCandidates, 0);
    EXPECT_TRUE(diagnostics.attempts.empty());
}

TEST_F(BenchmarkClientLocalDialTest, WhenEveryCandidateFailsTheLastErrorIsThrown) {
    auto local = clientWith({{"127.0.0.1", refusingPort()}, {"127.0.0.1", refusingPort()}});
    BenchmarkClientTest made = test();
    auto task =
        runtime::spawn(loop.executor(), dialBenchmarkClientLocalCandidates(*local, made, controllerTLS(), resources));
    expireRefusedCandidates(2);
    // The error is a time-out, not a refused connection, because each refused dial waits until its
    // handshake limit ends it.
    EXPECT_EQ(testing::benchmarkFailureName(runtime::testing::failureOf(loop, task)), "timedOut");
    EXPECT_EQ(recorded(made).attempts.size(), 2u);
}

}  // namespace
}  // namespace vantely
