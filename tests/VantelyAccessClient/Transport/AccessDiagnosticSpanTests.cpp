/*
 * Checks a diagnostic span, which records a started event when it is constructed and one more
 * event for each finish. The error handed to finish decides the outcome: none means succeeded, a
 * task cancellation means cancelled, and a refused connection means failed. RecordedEvents holds
 * what reaches the sink, so it must exist before the span does. Where elapsed time matters, a
 * virtual clock sets it exactly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Event = AccessDiagnosticEvent;
using testing::RecordedEvents;

TEST(AccessDiagnosticSpan, RecordsItsStartAtOnce) {
    RecordedEvents recorded;
    runtime::VirtualClock clock;
    AccessDiagnosticSpan span(Event::Stage::peerConnection, clock.clock());
    auto events = recorded.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Event::make(span.id(), Event::Stage::peerConnection, Event::Outcome::started));
    EXPECT_EQ(span.start(), clock.now());
}

// A step begun before the sink was replaced (a task of an earlier owner that
// ends late) finishes without reaching the new sink, which never saw its start.
TEST(AccessDiagnosticSpan, AFinishGoesOnlyToTheSinkThatSawTheStart) {
    // Held in an optional so the first recorder can be ended before the second is made, while the
    // span lives on.
    std::optional<RecordedEvents> earlier(std::in_place);
    AccessDiagnosticSpan late(Event::Stage::peerConnection);
    earlier.reset();
    RecordedEvents recorded;
    late.finish(std::make_exception_ptr(runtime::TaskCancelled()));
    EXPECT_TRUE(recorded.events().empty()) << recorded.summary();

    AccessDiagnosticSpan own(Event::Stage::peerConnection);
    own.finish();
    EXPECT_EQ(recorded.summary(), "peerConnection/started peerConnection/succeeded ");
}

TEST(AccessDiagnosticSpan, ReportsElapsedMillisecondsTruncatedAndClampedToOneDay) {
    struct Case {
        runtime::Clock::duration elapsed;
        std::int64_t milliseconds;
    };
    // Fractions are cut, not rounded: 1'999'900 ns is 1.9999 ms and gives 1. The limit is 24 * 60
    // * 60 * 1000 = 86'400'000 ms, so a day and 999 ms gives the same as 30 days.
    for (auto [elapsed, milliseconds] : {Case{0ns, 0}, Case{1999900ns, 1}, Case{1500ms, 1500},
                                         Case{24h, 86'400'000}, Case{24h + 999ms, 86'400'000},
                                         Case{30 * 24h, 86'400'000}}) {
        RecordedEvents recorded;
        runtime::VirtualClock clock;
        AccessDiagnosticSpan span(Event::Stage::relayControl, clock.clock());
        clock.advance(elapsed);
        span.finish();
        auto events = recorded.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].elapsedMilliseconds, milliseconds) << elapsed.count();
    }
}

// Called directly with a negative duration, the case of a clock that reads earlier at the end than
// at the start.
TEST(AccessDiagnosticSpan, ClampsTimeThatRunsBackwardsToZero) {
    EXPECT_EQ(AccessDiagnosticSpan::clampedMilliseconds(-1500ms), 0);
}

TEST(AccessDiagnosticSpan, FinishesSucceededWithAnHTTPStatus) {
    RecordedEvents recorded;
    AccessDiagnosticSpan span(Event::Stage::rendezvousRequest);
    span.finish(nullptr, 204);
    // A second finish is accepted and records a third event under the same attempt. Its status 600
    // is outside HTTP's range and is dropped, while the event itself stays.
    span.finish(nullptr, 600);
    auto events = recorded.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].outcome, Event::Outcome::succeeded);
    EXPECT_EQ(events[1].httpStatus, 204);
    EXPECT_FALSE(events[1].failure);
    EXPECT_FALSE(events[2].httpStatus);
    EXPECT_EQ(events[2].attempt, span.id());
}

// The outcome tells a cancellation from a failure, though the failure class is still filled in as
// closed. With no system error behind it, there is neither domain nor code.
TEST(AccessDiagnosticSpan, FinishesCancelledOnTaskCancellation) {
    RecordedEvents recorded;
    AccessDiagnosticSpan span(Event::Stage::relayStream);
    span.finish(std::make_exception_ptr(runtime::TaskCancelled()));
    auto finished = recorded.events().back();
    EXPECT_EQ(finished.outcome, Event::Outcome::cancelled);
    EXPECT_EQ(finished.failure, Event::Failure::closed);
    EXPECT_FALSE(finished.systemErrorDomain);
    EXPECT_FALSE(finished.systemErrorCode);
}

TEST(AccessDiagnosticSpan, FinishesFailedWithTheClassifiedError) {
    RecordedEvents recorded;
    AccessDiagnosticSpan span(Event::Stage::relayTunnel);
    // The errno value passes through unchanged as the code, with posix as its domain.
    span.finish(std::make_exception_ptr(std::system_error(ECONNREFUSED, std::system_category())));
    auto finished = recorded.events().back();
    EXPECT_EQ(finished.outcome, Event::Outcome::failed);
    EXPECT_EQ(finished.failure, Event::Failure::transport);
    EXPECT_EQ(finished.systemErrorDomain, Event::SystemDomain::posix);
    EXPECT_EQ(finished.systemErrorCode, ECONNREFUSED);
    EXPECT_FALSE(finished.relayMetrics);
}

}  // namespace
}  // namespace vantely
