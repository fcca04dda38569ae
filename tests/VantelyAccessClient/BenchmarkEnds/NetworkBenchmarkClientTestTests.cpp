// One path test from its skip rule to path validation, over real peer TLS on
// loopback for the local TCP path: what is skipped without touching the
// network, and what the set-up records on its way.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientRealPeers.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

// Calls performTest directly, without run() around it. The stages seen here therefore start at
// "credentials" rather than "connecting", and the test supplies the resources and start times
// itself.
class NetworkBenchmarkClientTestTest : public testing::BenchmarkClientRealPeersFixture {
protected:
    testing::BenchmarkStageLog stages;

    // `policy` is the controller's own setting; the host's is stored separately through
    // storeHostPolicy.
    std::unique_ptr<NetworkBenchmarkClient> clientWith(
        std::vector<TraversalEndpoint> candidates, TransportTestPolicy policy = TransportTestPolicy::defaultPolicy()) {
        return std::make_unique<NetworkBenchmarkClient>(host.link(std::move(candidates)),
                                                        *URL::parse("http://127.0.0.1:9"), policy, client.clocks());
    }
    // Runs with the fixture's `resources`, so a test can end the path test by closing them.
    // `tested` is held by reference and must outlive the task. The 65536 bytes and 3 pings are the
    // smallest options run() would accept.
    runtime::Task<NetworkBenchmarkClient::Outcome> perform(const NetworkBenchmarkClient& tested,
                                                           NetworkBenchmarkPath path) {
        return runtime::spawn(loop.executor(),
                              tested.performTest(path, {.bytesPerDirection = 65536, .pingCount = 3}, resources,
                                                 NetworkBenchmarkDate::now(), virtualClock.now(), stages.sink()));
    }
};

// One way to have a path skipped. An empty `hostPolicy` means that the client has not been told
// the host's settings, not that the host allows everything.
struct NetworkBenchmarkClientSkipCase {
    const char* name;
    NetworkBenchmarkPath path;
    bool localUDP, localTCP;
    std::optional<TransportTestPolicy> hostPolicy;
};

// Takes UDP first, while TransportTestPolicy declares TCP first. Setting the fields by name keeps
// the two flags from being swapped, which the compiler would not notice between two bools.
TransportTestPolicy networkBenchmarkClientTestPolicy(bool directUDP, bool directTCP) {
    TransportTestPolicy policy = TransportTestPolicy::defaultPolicy();
    policy.directUDP = directUDP;
    policy.directTCP = directTCP;
    return policy;
}

TEST_F(NetworkBenchmarkClientTestTest, PathsDisabledByEitherEndsSettingsAreSkippedBeforeAnyNetworkActivity) {
    // The first four rows switch off one local setting and leave the host unknown, so the local
    // setting alone must cause the skip. The last three allow both locally and switch off one at
    // the host. The UDP flag governs udp4 and udp6, the TCP flag mappedTCP and localTCP; relay and
    // adaptive have no row.
    const std::vector<NetworkBenchmarkClientSkipCase> cases{
        {"udp4 without local UDP", NetworkBenchmarkPath::udp4, false, true, std::nullopt},
        {"udp6 without local UDP", NetworkBenchmarkPath::udp6, false, true, std::nullopt},
        {"mappedTCP without local TCP", NetworkBenchmarkPath::mappedTCP, true, false, std::nullopt},
        {"localTCP without local TCP", NetworkBenchmarkPath::localTCP, true, false, std::nullopt},
        {"udp4 without the host's UDP", NetworkBenchmarkPath::udp4, true, true,
         networkBenchmarkClientTestPolicy(false, true)},
        {"mappedTCP without the host's TCP", NetworkBenchmarkPath::mappedTCP, true, true,
         networkBenchmarkClientTestPolicy(true, false)},
        {"localTCP without the host's TCP", NetworkBenchmarkPath::localTCP, true, true,
         networkBenchmarkClientTestPolicy(true, false)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        stages.clear();
        // Names a candidate so that a skipped local TCP test cannot be mistaken for one that had
        // nothing to dial.
        auto tested = clientWith({{"127.0.0.1", 1}}, networkBenchmarkClientTestPolicy(item.localUDP, item.localTCP));
        if (item.hostPolicy) tested->storeHostPolicy(*item.hostPolicy);
        const NetworkBenchmarkClient::Outcome outcome = loop.wait(perform(*tested, item.path));
        EXPECT_FALSE(outcome.reachedValidation);
        EXPECT_EQ(outcome.result.status, "skipped");
        EXPECT_EQ(outcome.result.stage, "disabled-by-test-settings");
        // A skip is not a failure: it has no error, and with no work done it has neither an
        // elapsed time nor TCP diagnostics.
        EXPECT_FALSE(outcome.result.error);
        EXPECT_FALSE(outcome.result.elapsedMilliseconds);
        EXPECT_FALSE(outcome.result.tcpDiagnostics);
        // The host's policy is reported even for a skipped test, and stays empty when none was
        // stored.
        EXPECT_EQ(outcome.result.hostTestPolicy, item.hostPolicy);
        EXPECT_TRUE(stages.seen().empty());
    }
}

TEST_F(NetworkBenchmarkClientTestTest, LocalTCPWithoutCandidatesIsUnavailableWithItsDiscovery) {
    auto tested = clientWith({});
    const NetworkBenchmarkClient::Outcome outcome = loop.wait(perform(*tested, NetworkBenchmarkPath::localTCP));
    EXPECT_FALSE(outcome.reachedValidation);
    EXPECT_EQ(outcome.result.status, "unavailable");
    EXPECT_EQ(outcome.result.error, NetworkBenchmarkError::unavailable);
    EXPECT_EQ(outcome.result.stage, "local-discovery");
    EXPECT_EQ(stages.seen(), (std::vector<std::string>{"credentials", "local-discovery"}));
    // Stops the test here if the diagnostics are missing, since the following checks dereference
    // them.
    ASSERT_TRUE(outcome.result.tcpDiagnostics);
    ASSERT_TRUE(outcome.result.tcpDiagnostics->discovery);
    EXPECT_EQ(outcome.result.tcpDiagnostics->discovery->reason, DirectRouteDiscoveryDiagnostics::Reason::noCandidates);
    EXPECT_EQ(outcome.result.tcpDiagnostics->discovery->advertisedCandidates, 0);
    // Discovery did run, so a time is present, unlike for a skipped path.
    EXPECT_TRUE(outcome.result.elapsedMilliseconds);
}

TEST_F(NetworkBenchmarkClientTestTest, LocalTCPReachesPathValidationOverTheAnsweringCandidate) {
    const std::uint16_t listening = listenAsHost(host.hostKey);
    auto tested = clientWith({{"127.0.0.1", listening}});
    auto task = perform(*tested, NetworkBenchmarkPath::localTCP);
    runtime::testing::waitUntil(
        [&] {
            const auto now = stages.seen();
            // Waits for the stage and also for a connection accepted on the host's side, so that
            // both ends are past the handshake before the resources close.
            return !now.empty() && now.back() == "path-validation" && !accepted().empty();
        },
        "the hello");
    // The host never answers: ending the test's resources fails it after validation began.
    resources->close();
    const NetworkBenchmarkClient::Outcome outcome = loop.wait(task);
    // From this point an ending counts as "failed". The set-up endings in the tests around this
    // one are "unavailable" with `reachedValidation` false.
    EXPECT_TRUE(outcome.reachedValidation);
    EXPECT_EQ(outcome.result.status, "failed");
    EXPECT_EQ(outcome.result.stage, "path-validation");
    EXPECT_EQ(stages.seen(),
              (std::vector<std::string>{"credentials", "local-discovery", "peer-authentication", "path-validation"}));
    ASSERT_TRUE(outcome.result.tcpDiagnostics);
    ASSERT_EQ(outcome.result.tcpDiagnostics->attempts.size(), 1u);
    // The attempt stays a success because its handshake finished; the later failure belongs to
    // validation, not to the candidate.
    EXPECT_TRUE(outcome.result.tcpDiagnostics->attempts[0].succeeded);
    EXPECT_EQ(outcome.result.testPolicy, TransportTestPolicy::defaultPolicy());
}

// Relay and adaptive share this set-up: after the credentials they go straight to the tunnel, with
// no local discovery and so no TCP diagnostics.
TEST_F(NetworkBenchmarkClientTestTest, ATraversalPathWhoseRouteCannotStartIsUnavailableAtTunnelSetUp) {
    // Nothing listens at the service's loopback port, so the route's connect fails.
    for (const NetworkBenchmarkPath path : {NetworkBenchmarkPath::relay, NetworkBenchmarkPath::adaptive}) {
        SCOPED_TRACE(std::string(caseName(path)));
        // The log belongs to the fixture, so without this the second path would see the first
        // one's stages too.
        stages.clear();
        auto tested = clientWith({});
        const NetworkBenchmarkClient::Outcome outcome = loop.wait(perform(*tested, path));
        EXPECT_FALSE(outcome.reachedValidation);
        EXPECT_EQ(outcome.result.status, "unavailable");
        EXPECT_EQ(outcome.result.stage, "tunnel-setup");
        EXPECT_EQ(stages.seen(), (std::vector<std::string>{"credentials", "tunnel-setup"}));
        EXPECT_FALSE(outcome.result.localAfter);
        EXPECT_FALSE(outcome.result.tcpDiagnostics);
    }
}

}  // namespace
}  // namespace vantely
