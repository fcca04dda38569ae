/*
 * Checks how UPnPGatewayTracking shares, caches and spaces out gateway searches. The tracking's
 * search callback counts itself and then waits on discoveries_, so a test can hold a search open
 * while callers arrive, cancel or let time pass, and then answer it. Time comes from a manual
 * clock, which lets the back-off be probed at exact seconds. Tests that answer by hand must leave
 * discoveries_ without a standing answer, or the search would not stay pending.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "PortMappingProviders/UPnPGatewayTracking.hpp"
#include "PortMappingProviders/UPnPProviderTimings.hpp"
#include "tests/PortMappingProviders/UPnPTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

class UPnPGatewayTrackingTest : public UPnPProviderTest {
protected:
    UPnPGatewayTrackingTest()
        : tracking_(
              [this]() -> runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> {
                  ++searches_;
                  auto answer = co_await discoveries_.next();
                  co_return answer;
              },
              UPnPProviderTimings::rediscoveryInterval, clock_.clock(), peer_.executor()) {}

    std::optional<UPnPMapperFunctions> currentMapper() { return await(tracking_.currentMapper()); }
    // Starts a call without waiting for it, so that several calls can overlap or one can be
    // cancelled.
    runtime::Task<std::optional<UPnPMapperFunctions>> startCall() {
        return runtime::spawn(peer_.executor(), [this] { return tracking_.currentMapper(); });
    }
    /// The search the test must answer.
    runtime::Completion<std::optional<UPnPMapperFunctions>> nextSearch() {
        auto call = await(discoveries_.pending().next());
        if (!call) throw std::runtime_error("no search came");
        return *call;
    }

    // Atomic because the search callback raises it on the peer's executor while the test reads it
    // from its own thread.
    std::atomic<int> searches_{0};
    ScriptedAnswers<std::optional<UPnPMapperFunctions>> discoveries_;
    // Declared last, since its callback uses searches_ and discoveries_, which must be built
    // before it and outlive it.
    UPnPGatewayTracking tracking_;
};

// The single answer given below has to satisfy all five calls. A caller that had started its own
// search would raise the count and wait for an answer that never comes.
TEST_F(UPnPGatewayTrackingTest, FiveCallersArrivingTogetherShareOneSearch) {
    std::vector<runtime::Task<std::optional<UPnPMapperFunctions>>> calls;
    for (int caller = 0; caller < 5; ++caller) calls.push_back(startCall());
    auto search = nextSearch();
    ASSERT_TRUE(eventually([&] { return searches_ == 1; }));
    search.resume(gateway_.functions());
    for (auto& call : calls) {
        auto mapper = awaitOn(peer_.executor(), call.value());
        ASSERT_TRUE(mapper);
        EXPECT_EQ(mapper->identity, homeGateway());
    }
    EXPECT_EQ(searches_, 1);
    EXPECT_TRUE(tracking_.cachedMapper());
    EXPECT_TRUE(currentMapper());
    EXPECT_EQ(searches_, 1) << "a cached mapper is answered without a search";
}

struct UPnPBackOffProbe {
    // Seconds since the row's first search started, not since the previous probe.
    double at;
    bool searches;
};

struct UPnPBackOffRow {
    std::string label;
    bool found;
    double searchTakes;
    std::optional<double> forgetAt;
    // A probe that searches comes last in its row, because its own search would start a new
    // back-off.
    std::vector<UPnPBackOffProbe> probes;
};

// The interval of 60 s runs from the start of a search, not from its end. A search that took 10 s
// therefore leaves 50 s: a call at 59 is answered without searching and one at 60 searches.
// Forgetting a mapper at 20 does not lift the back-off, so 59 is still quiet.
TEST_F(UPnPGatewayTrackingTest, BackOffIsMeasuredFromTheSearchesStart) {
    const std::vector<UPnPBackOffRow> rows = {
        {"nothing found", false, 0, std::nullopt, {{1, false}, {59.9, false}, {60, true}}},
        {"a search of 10 s that found nothing leaves 50 s",
         false,
         10,
         std::nullopt,
         {{10, false}, {59, false}, {60, true}}},
        {"forgotten 20 s after the start", true, 0, 20, {{20, false}, {59, false}, {70, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        UPnPGatewayTracking tracking(
            [this]() -> runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> {
                ++searches_;
                auto answer = co_await discoveries_.next();
                co_return answer;
            },
            UPnPProviderTimings::rediscoveryInterval, clock_.clock(), peer_.executor());
        // The clock is shared by the rows and never set back, so each row measures from its own
        // start.
        const auto start = clock_.now().time_since_epoch();
        // Turns a target second into a step from the present: at(10) followed by at(59) advances
        // the clock by 49 s.
        const auto at = [&](double seconds) {
            clock_.advance(
                std::chrono::duration_cast<runtime::Clock::duration>(std::chrono::duration<double>(seconds)) + start -
                clock_.now().time_since_epoch());
        };
        searches_ = 0;
        auto first = runtime::spawn(peer_.executor(), [&] { return tracking.currentMapper(); });
        auto search = nextSearch();
        at(row.searchTakes);
        if (row.found) {
            search.resume(gateway_.functions());
        } else {
            search.resume(std::nullopt);
        }
        EXPECT_EQ(awaitOn(peer_.executor(), first.value()).has_value(), row.found);
        if (row.forgetAt) {
            at(*row.forgetAt);
            tracking.forgetMapper(gateway_.functions());
        }
        // Set only now, because the first search had to be answered by hand. From here a probe
        // that searches gets "nothing found" at once.
        discoveries_.answerRestWith(std::optional<std::optional<UPnPMapperFunctions>>(std::in_place));
        for (const auto& probe : row.probes) {
            SCOPED_TRACE(probe.at);
            at(probe.at);
            const int before = searches_;
            EXPECT_FALSE(await(tracking.currentMapper()));
            EXPECT_EQ(searches_ - before, probe.searches ? 1 : 0);
        }
        // Removes the standing answer, so that the next row's first search stays pending for
        // nextSearch().
        discoveries_.answerRestWith(std::nullopt);
    }
}

struct UPnPForgetRow {
    std::string label;
    IGDIdentity forgotten;
    bool keeps;
};

// The whole identity decides: the same UDN on control port 5001 is another gateway, so a late
// failure from it must not drop the mapper cached since.
TEST_F(UPnPGatewayTrackingTest, ForgettingAnotherGatewayKeepsTheCachedMapper) {
    const std::vector<UPnPForgetRow> rows = {
        {"another UDN", homeGateway("uuid:other-gateway"), true},
        {"the same UDN on another control port", homeGateway("uuid:home-gateway", 5001), true},
        {"the same gateway", homeGateway(), false},
    };
    discoveries_.answerRestWith(gateway_.functions());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        UPnPGatewayTracking tracking(
            [this]() -> runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> {
                auto answer = co_await discoveries_.next();
                co_return answer;
            },
            UPnPProviderTimings::rediscoveryInterval, clock_.clock(), peer_.executor());
        ASSERT_TRUE(await(tracking.currentMapper()));
        // Needed only to obtain mapper functions that carry the row's identity.
        ScriptedGateway other(clock_.clock(), row.forgotten);
        tracking.forgetMapper(other.functions());
        EXPECT_EQ(tracking.cachedMapper().has_value(), row.keeps);
    }
}

// The search belongs to the tracking and not to the caller that set it off. The cancelled caller
// throws at once, while the second is served by the same search, whether it joins before the
// answer or finds the mapper cached after it.
TEST_F(UPnPGatewayTrackingTest, ACancelledCallerLeavesTheSearchRunning) {
    auto cancelled = startCall();
    auto search = nextSearch();
    cancelled.cancel();
    EXPECT_THROW(awaitOn(peer_.executor(), cancelled.value()), runtime::TaskCancelled);
    auto waiting = startCall();
    search.resume(gateway_.functions());
    EXPECT_TRUE(awaitOn(peer_.executor(), waiting.value()));
    EXPECT_EQ(searches_, 1);
}

}  // namespace
}  // namespace vantely::testing
