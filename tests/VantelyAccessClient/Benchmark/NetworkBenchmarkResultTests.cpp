/*
 * Checks how one benchmark run becomes a stored result: the rate worked out for a transfer, what
 * an exception turns into when the run fails, and the routing read from the snapshots of both
 * ends. The cases on results build one from a fixed start time, fill some fields, call the
 * function under test and compare. Recording a failure changes the same object that earlier phases
 * filled, so the cases also check what it leaves alone. The remaining cases go through JSON and
 * pin down which keys are required and which may be absent.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

using Path = NetworkBenchmarkPath;
using Routing = NetworkBenchmarkRouting;
using FailureClass = AccessDiagnosticEvent::Failure;

// 2025-03-01T09:30:00Z in seconds since 1970. The JSON text expected of a new result spells out
// this date, so the two must change together.
constexpr NetworkBenchmarkDate resultTestStart{1740821400};

TEST(NetworkBenchmarkTransfer, ComputesItsThroughputOverAtLeastAMicrosecond) {
    struct Case {
        double seconds;
        double megabitsPerSecond;
    };
    // 8388608 bytes are 67108864 bits; over 2 s that makes 33.554432 megabits a second. Zero and
    // half a microsecond both count as 1 µs, which gives 67108864 and keeps a zero time from
    // dividing by zero.
    const Case cases[] = {{2.0, 33.554432}, {0.0, 67108864.0}, {0.0000005, 67108864.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        NetworkBenchmarkTransfer transfer(8388608, c.seconds, std::string(64, 'a'), {1.5, 2.5});
        EXPECT_DOUBLE_EQ(transfer.megabitsPerSecond(), c.megabitsPerSecond);
        // The one-microsecond floor applies to the rate alone; the time is kept as it was given,
        // even when it is zero.
        EXPECT_EQ(transfer.seconds(), c.seconds);
        EXPECT_EQ(coding::decode<NetworkBenchmarkTransfer>(coding::encode(transfer)), transfer);
    }
}

TEST(NetworkBenchmarkResult, RecordsAFailureWithItsCaseClassAndStatus) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        // Decides the status of an error that is not a cancellation: failed once the path was
        // validated, unavailable before that.
        bool reachedValidation;
        NetworkBenchmarkError benchmarkCase;
        std::string_view status;
        FailureClass failureClass;
    };
    // Shared by two rows that differ only in whether validation was reached; both expect the
    // cancelled status, so a cancellation takes precedence over that flag.
    const auto cancellation = std::make_exception_ptr(runtime::TaskCancelled());
    const Case cases[] = {
        {"cancelled after validation", cancellation, true, NetworkBenchmarkError::cancelled,
         NetworkBenchmarkResult::cancelled, FailureClass::closed},
        {"cancelled before validation", cancellation, false, NetworkBenchmarkError::cancelled,
         NetworkBenchmarkResult::cancelled, FailureClass::closed},
        {"peer channel time-out before validation", std::make_exception_ptr(PeerTLSFailure(PeerTLSError::timedOut)),
         false, NetworkBenchmarkError::timedOut, NetworkBenchmarkResult::unavailable, FailureClass::timedOut},
        // The class comes from the error itself, not from its benchmark case.
        {"peer channel closed after validation", std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)), true,
         NetworkBenchmarkError::unavailable, NetworkBenchmarkResult::failed, FailureClass::closed},
        {"integrity after validation",
         std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::integrity)), true,
         NetworkBenchmarkError::integrity, NetworkBenchmarkResult::failed, FailureClass::invalidFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        NetworkBenchmarkResult result(Path::udp4, resultTestStart);
        // Set before the failure is recorded, so that the last two checks can show that the stage
        // and the earlier measurements survive it.
        result.stage = "upload";
        result.idleRTTMilliseconds = {1.0, 2.0};
        result.recordFailure(c.error, c.reachedValidation, 900.0);
        EXPECT_EQ(result.error, c.benchmarkCase);
        EXPECT_EQ(result.status, c.status);
        // Ends the test when no information was recorded, since the next lines dereference the
        // optional.
        ASSERT_TRUE(result.failureInfo);
        EXPECT_EQ(*result.failureInfo, NetworkBenchmarkFailureInfo::classifying(c.error));
        // Compared with the table too, because the check above takes its expected value from the
        // classifier itself and would miss a wrong class there.
        EXPECT_EQ(result.failureInfo->classification, c.failureClass);
        EXPECT_EQ(result.stage, "upload");
        EXPECT_EQ(result.idleRTTMilliseconds, (std::vector<double>{1.0, 2.0}));
    }
}

TEST(NetworkBenchmarkResult, RecordingAFailureKeepsASetUpTimeOrSetsIt) {
    struct Case {
        std::optional<double> setupBefore;
        double setupAfter;
    };
    // A set-up time already measured stays at 120.5 although the failure comes at 900 ms. Without
    // one, the run failed while still setting up, so the 900 ms passed in become the set-up time.
    const Case cases[] = {{120.5, 120.5}, {std::nullopt, 900.0}};
    for (const auto& c : cases) {
        NetworkBenchmarkResult result(Path::localTCP, resultTestStart);
        result.setupMilliseconds = c.setupBefore;
        result.recordFailure(std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::limit)), true,
                             900.0);
        EXPECT_EQ(result.setupMilliseconds, c.setupAfter);
        EXPECT_EQ(result.elapsedMilliseconds, 900.0);
    }
}

// `tunnel` has three states: present, absent, and not known when it is empty. The routing cases
// depend on the last two being told apart.
NetworkBenchmarkSnapshot routingTestSnapshot(PeerRouteKind route, std::optional<bool> tunnel) {
    NetworkBenchmarkSnapshot snapshot;
    snapshot.system = "Linux 6.1";
    snapshot.route = route;
    snapshot.tunnelInterfacePresent = tunnel;
    return snapshot;
}

TEST(NetworkBenchmarkRouting, DerivesTheRoutingFromPathAndSnapshots) {
    using Snapshots = std::array<std::optional<NetworkBenchmarkSnapshot>, 4>;
    const auto physical = routingTestSnapshot(PeerRouteKind::physical, false);
    struct Case {
        const char* label;
        Path path;
        Snapshots snapshots;
        Routing routing;
    };
    // The rows fix an order of precedence. The relay path wins whatever the snapshots say, then a
    // VPN route in any one snapshot, even with the others missing, then a tunnel interface.
    // Physical routes are reported only when all four snapshots exist and each says that no tunnel
    // is present; one gap makes the routing unknown. Loopback is less strict and accepts an
    // unknown tunnel presence.
    const Case cases[] = {
        {"all physical", Path::udp4, {physical, physical, physical, physical}, Routing::physicalRoutesObserved},
        {"one tunnel presence absent",
         Path::udp4,
         {physical, physical, routingTestSnapshot(PeerRouteKind::physical, std::nullopt), physical},
         Routing::unknown},
        {"one snapshot missing", Path::udp4, {physical, physical, std::nullopt, physical}, Routing::unknown},
        {"a VPN beside a tunnel interface",
         Path::udp6,
         {physical, routingTestSnapshot(PeerRouteKind::physical, true), physical,
          routingTestSnapshot(PeerRouteKind::vpn, false)},
         Routing::vpnRouteObserved},
        {"a VPN while others are missing",
         Path::adaptive,
         {std::nullopt, std::nullopt, routingTestSnapshot(PeerRouteKind::vpn, std::nullopt), std::nullopt},
         Routing::vpnRouteObserved},
        {"a tunnel interface",
         Path::mappedTCP,
         {physical, physical, physical, routingTestSnapshot(PeerRouteKind::other, true)},
         Routing::tunnelInterfacePresent},
        {"all loopback",
         Path::localTCP,
         {routingTestSnapshot(PeerRouteKind::loopback, false), routingTestSnapshot(PeerRouteKind::loopback, false),
          routingTestSnapshot(PeerRouteKind::loopback, std::nullopt),
          routingTestSnapshot(PeerRouteKind::loopback, false)},
         Routing::loopback},
        {"relay over VPN snapshots",
         Path::relay,
         {routingTestSnapshot(PeerRouteKind::vpn, true), physical, physical, physical},
         Routing::relay},
        {"relay without snapshots", Path::relay, {}, Routing::relay},
        {"no snapshots", Path::udp4, {}, Routing::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        NetworkBenchmarkResult result(c.path, resultTestStart);
        // The rows list their snapshots in this order: local before and after, then remote before
        // and after.
        result.localBefore = c.snapshots[0];
        result.localAfter = c.snapshots[1];
        result.remoteBefore = c.snapshots[2];
        result.remoteAfter = c.snapshots[3];
        EXPECT_EQ(observedRouting(result), c.routing);
    }
}

TEST(NetworkBenchmarkResult, ANewResultWritesOnlyItsRequiredKeys) {
    const NetworkBenchmarkResult result(Path::udp6, resultTestStart);
    // Optional fields that are unset leave no key at all, not a null. The status of a new result
    // is already failed, so a run that never gets further does not read as passed.
    EXPECT_EQ(coding::canonicalJSON(result),
              R"({"idleRTTMilliseconds":[],"path":"udp6","stage":"connecting","startedAt":"2025-03-01T09:30:00Z",)"
              R"("status":"failed"})");
    EXPECT_EQ(coding::decode<NetworkBenchmarkResult>(coding::encode(result)), result);
}

TEST(NetworkBenchmarkResult, RoundTripsEveryField) {
    // Every optional field has to be filled here, because the key count below relies on it.
    // Recording the failure supplies four of them: error, failure information, set-up time and
    // elapsed time.
    NetworkBenchmarkResult result(Path::adaptive, resultTestStart);
    result.recordFailure(std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::pathChanged)), true,
                         1500.25);
    // Default values are enough, since a field's presence is what writes its key.
    result.tcpDiagnostics = NetworkBenchmarkTCPDiagnostics{};
    result.testPolicy = TransportTestPolicy{};
    result.hostTestPolicy = TransportTestPolicy{};
    result.stage = "download";
    result.idleRTTMilliseconds = {3.25};
    result.upload = NetworkBenchmarkTransfer(65536, 0.5, std::string(64, 'b'), {});
    result.download = NetworkBenchmarkTransfer(65536, 0.25, std::string(64, 'c'), {4.0});
    result.localBefore = routingTestSnapshot(PeerRouteKind::physical, false);
    result.localAfter = result.localBefore;
    result.remoteBefore = result.localBefore;
    result.remoteAfter = result.localBefore;
    // Has to follow the four snapshots, because the routing is derived from them.
    result.routing = observedRouting(result);
    const auto json = coding::encode(result);
    // Five required keys, four from the failure, three for diagnostics and policies, two
    // transfers, four snapshots and the routing make 19. A new field needs a value above and a
    // higher count here, or its round trip goes untested.
    EXPECT_EQ(json.size(), 19u);
    EXPECT_EQ(coding::decode<NetworkBenchmarkResult>(json), result);
    for (const char* key : {"path", "startedAt", "status", "stage", "idleRTTMilliseconds"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each key, so that exactly one is missing at a time and the exception
        // can be put down to it.
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(coding::decode<NetworkBenchmarkResult>(missing), coding::DecodingError);
    }
}

TEST(NetworkBenchmarkSnapshot, AReceivedSnapshotWithoutBuildHasNone) {
    // The text also omits the route, the tunnel presence and the traversal metrics, so decoding
    // must accept a snapshot that has only the system and the byte counts.
    const auto decoded = coding::decode<NetworkBenchmarkSnapshot>(
        coding::JSON::parse(R"({"directBytes":0,"relayBytes":7,"system":"Linux 5.10"})"));
    EXPECT_FALSE(decoded.applicationBuild);
    EXPECT_EQ(decoded.system, "Linux 5.10");
    EXPECT_EQ(decoded.relayBytes, 7u);
}

}  // namespace
}  // namespace vantely
