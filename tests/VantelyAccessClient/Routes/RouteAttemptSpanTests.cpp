#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Routes/RouteAttemptSpan.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Event = AccessDiagnosticEvent;
using End = RouteAttemptDiagnostics::End;
using Transport = RouteAttemptDiagnostics::Transport;

struct SpanRun {
    std::vector<Event> events;
    runtime::VirtualClock clock;

    RouteAttemptSpan begin(Transport transport, std::optional<std::int64_t> index) {
        return RouteAttemptSpan::begin(
            transport, index, [this](const Event& event) { events.push_back(event); },
            [this] { return clock.now(); });
    }
};

TEST(RouteAttemptSpan, RecordsItsStartWithTheRoadAndNoEnd) {
    SpanRun run;
    auto span = run.begin(Transport::mappedTCP, 2);
    ASSERT_EQ(run.events.size(), 1u);
    const Event& started = run.events[0];
    EXPECT_EQ(started.attempt, span.id);
    EXPECT_EQ(started.stage, Event::Stage::routeAttempt);
    EXPECT_EQ(started.outcome, Event::Outcome::started);
    EXPECT_EQ(started.routeAttempt, (RouteAttemptDiagnostics{Transport::mappedTCP, 2, std::nullopt}));
    EXPECT_FALSE(started.failure || started.elapsedMilliseconds || started.systemErrorDomain);
}

TEST(RouteAttemptSpan, TheOutcomeFollowsTheEndWhateverTheError) {
    struct Case {
        End end;
        Event::Outcome outcome;
    };
    auto timeout = std::make_exception_ptr(PeerTLSFailure(PeerTLSError::timedOut));
    for (auto [end, outcome] : {Case{End::selected, Event::Outcome::succeeded},
                                Case{End::superseded, Event::Outcome::cancelled},
                                Case{End::cancelled, Event::Outcome::cancelled},
                                Case{End::timedOut, Event::Outcome::failed}, Case{End::failed, Event::Outcome::failed}}) {
        for (const std::exception_ptr& error : {std::exception_ptr(), timeout}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(end) << (error ? " with an error" : ""));
            SpanRun run;
            auto span = run.begin(Transport::adaptive, std::nullopt);
            span.finish(end, error);
            ASSERT_EQ(run.events.size(), 2u);
            const Event& ended = run.events[1];
            EXPECT_EQ(ended.attempt, span.id);
            EXPECT_EQ(ended.outcome, outcome);
            EXPECT_EQ(ended.routeAttempt, (RouteAttemptDiagnostics{Transport::adaptive, std::nullopt, end}));
            if (error) {
                EXPECT_EQ(ended.failure, Event::Failure::timedOut);
            } else {
                EXPECT_FALSE(ended.failure || ended.systemErrorDomain || ended.systemErrorCode);
            }
        }
    }
}

TEST(RouteAttemptSpan, ElapsedTimeIsClampedToOneDayAndFinishingTwiceRecordsTwice) {
    SpanRun run;
    auto span = run.begin(Transport::localTCP, std::nullopt);
    span.finish(End::failed, std::make_exception_ptr(PairingFailure(PairingError::unavailable)));
    run.clock.advance(25h);
    span.finish(End::cancelled);
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[1].elapsedMilliseconds, 0);
    EXPECT_EQ(run.events[2].elapsedMilliseconds, 86'400'000);
    EXPECT_EQ(run.events[2].attempt, run.events[1].attempt);
}

TEST(RouteAttemptSpan, WithoutARecorderEventsGoToTheProcessRecorder) {
    testing::RecordedEvents recorded;
    auto span = RouteAttemptSpan::begin(Transport::adaptive);
    span.finish(End::selected);
    auto events = recorded.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].attempt, span.id);
    // No candidate index: the key is left out of the record.
    auto json = coding::encode(*events[0].routeAttempt);
    EXPECT_EQ(json, nlohmann::json::parse(R"({"transport":"adaptive"})"));
}

}  // namespace
}  // namespace vantely
