/*
 * Checks when a stream's diagnostics emit an event and what the event holds. report weighs the
 * outcome and its instant against what was reported before, then hands an event to the callback
 * given at construction or drops the report. The calls that record reads and transport samples
 * feed the metrics which a later event carries. Instants are passed in as offsets from one fixed
 * start, so the spacing is tested without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "VantelyAccessClient/Gateway/GatewayStreamDiagnostics.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Outcome = AccessDiagnosticEvent::Outcome;
using Direction = GatewayStreamDiagnostics::Direction;
using runtime::ContinuousInstant;

// Far enough above the clock's zero that a report one second before the start still has a positive
// instant.
const ContinuousInstant began{std::chrono::hours(5)};

/// Diagnostics whose events land in a list.
struct RecordedDiagnostics {
    // The mutex and the list are declared before `diagnostics` because its callback uses them:
    // members are destroyed in reverse order, so both outlive it.
    std::mutex mutex;
    std::vector<AccessDiagnosticEvent> events;
    // The callback keeps `this`, so the object must stay where it was built; the mutex member
    // already rules out copying and moving it.
    GatewayStreamDiagnostics diagnostics{UUID::random(), began, [this](const AccessDiagnosticEvent& event) {
                                             std::lock_guard lock(mutex);
                                             events.push_back(event);
                                         }};

    std::size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
    // Returns a copy made under the lock. At least one event must have been recorded, since back()
    // on an empty vector is undefined.
    AccessDiagnosticEvent last() {
        std::lock_guard lock(mutex);
        return events.back();
    }
};

TEST(GatewayStreamDiagnostics, ChangesAreReportedAtMostEveryTwoSeconds) {
    RecordedDiagnostics recorded;
    struct Step {
        const char* label;
        Outcome outcome;
        runtime::ContinuousClock::duration at;
        bool records;
    };
    constexpr auto spacing = GatewayTimings::changeReportSpacing;
    constexpr auto started = spacing + 1500ms;
    // The steps share one object, so their order matters. The change 500 ms short of the spacing
    // after `started` comes the spacing plus 1 s after the last recorded change, so it is
    // `started` that holds it back. The final step shows that a dropped report does not restart
    // the spacing.
    for (const auto& [label, outcome, at, records] : {
             Step{"too soon after the start", Outcome::changed, spacing - 1ms, false},
             Step{"before the start", Outcome::changed, -1s, false},
             Step{"the spacing after the start", Outcome::changed, spacing, true},
             Step{"too soon after that", Outcome::changed, spacing + 1s, false},
             Step{"started is never held back", Outcome::started, started, true},
             Step{"started holds the next change back", Outcome::changed, started + spacing - 500ms, false},
             Step{"the spacing after started", Outcome::changed, started + spacing, true},
         }) {
        std::size_t before = recorded.count();
        recorded.diagnostics.report(outcome, nullptr, began + at);
        EXPECT_EQ(recorded.count(), before + (records ? 1 : 0)) << label;
    }
}

TEST(GatewayStreamDiagnostics, TheFirstEndingIsTheLastEvent) {
    for (Outcome ending : {Outcome::succeeded, Outcome::failed, Outcome::cancelled}) {
        RecordedDiagnostics recorded;
        recorded.diagnostics.report(Outcome::started, nullptr, began);
        // Just 1 ms after the start, so an ending is not subject to the spacing that holds changes
        // back.
        recorded.diagnostics.report(ending, nullptr, began + 1ms);
        // An hour later the spacing has long passed, so it is the earlier ending that silences
        // these reports, further endings among them.
        for (Outcome later : {Outcome::changed, Outcome::started, Outcome::succeeded, Outcome::failed,
                              Outcome::cancelled})
            recorded.diagnostics.report(later, nullptr, began + 1h);
        ASSERT_EQ(recorded.count(), 2u);
        EXPECT_EQ(recorded.last().outcome, ending);
    }
}

TEST(GatewayStreamDiagnostics, AnEventCarriesTheAttemptTheMetricsAndTheError) {
    RecordedDiagnostics recorded;
    recorded.diagnostics.report(Outcome::started, nullptr, began);
    auto started = recorded.last();
    EXPECT_EQ(started.attempt, recorded.diagnostics.attempt());
    EXPECT_EQ(started.stage, AccessDiagnosticEvent::Stage::gatewayStream);
    EXPECT_EQ(started.gatewayMetrics, GatewayTransportMetrics{});
    EXPECT_FALSE(started.failure);
    EXPECT_FALSE(started.elapsedMilliseconds);

    // One direction is left writing and the other reading, so the failure event has to show an
    // operation in progress of either kind.
    recorded.diagnostics.beginRead(Direction::peerToNative, began);
    recorded.diagnostics.completeRead(4096, Direction::peerToNative, began + 1ms);
    recorded.diagnostics.beginRead(Direction::nativeToPeer, began + 2ms);
    // The first argument goes to nativeTransport and the second to peerTransport, where an absent
    // sample leaves the count at 0.
    recorded.diagnostics.recordTransports(GatewayTransportBufferSnapshot{5, 6}, std::nullopt);
    constexpr auto longest = GatewayTimings::longestMeasuredInterval;
    // Six hours beyond the longest measured interval, so both the elapsed time and the read wait,
    // begun 2 ms after the start, are cut to that interval.
    recorded.diagnostics.report(Outcome::failed, std::make_exception_ptr(GatewayFailure(GatewayError::closed)),
                                began + longest + 6h);
    auto failed = recorded.last();
    // The error inside the exception pointer arrives as the event's own Failure value.
    EXPECT_EQ(failed.failure, AccessDiagnosticEvent::Failure::closed);
    ASSERT_TRUE(failed.gatewayMetrics);
    const auto& metrics = *failed.gatewayMetrics;
    EXPECT_EQ(metrics.elapsedMicroseconds, std::chrono::microseconds(longest).count());
    EXPECT_EQ(metrics.peerToNative.forwardingBytes, 4096);
    EXPECT_TRUE(metrics.peerToNative.currentWriteWaitMicroseconds);
    EXPECT_EQ(metrics.peerToNative.readBytes, 4096);
    EXPECT_EQ(metrics.nativeToPeer.currentReadWaitMicroseconds, std::chrono::microseconds(longest).count());
    EXPECT_FALSE(metrics.nativeToPeer.currentWriteWaitMicroseconds);
    EXPECT_EQ(metrics.nativeTransport.latest, (GatewayTransportBufferSnapshot{5, 6}));
    EXPECT_EQ(metrics.nativeTransport.samples, 1);
    EXPECT_EQ(metrics.peerTransport.samples, 0);
    EXPECT_FALSE(metrics.peerTransport.latest);
}

}  // namespace
}  // namespace vantely
