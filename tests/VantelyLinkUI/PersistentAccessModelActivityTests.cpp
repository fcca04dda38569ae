/*
 * Checks how the model turns its last inspection into an update activity: busy, idle since an
 * uptime, or unknown. A table drives the cases. Each row applies one service state at uptime 100
 * and asks at another time, so the answer depends on both the age of the inspection and the
 * content of the report. Two further tests begin from a state that would answer idle and show that
 * a kept operation problem or a shutdown turns it into unknown.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "PersistentAccessModelBench.hpp"

namespace vantely {
namespace {

using testing::PersistentAccessServiceSpec;

// Idle carries the uptime of the last activity, not a duration, so a row that reports activity at
// 55 expects 55 whatever `now` is.
LinkUpdateActivity persistentAccessIdle(double since) { return {LinkUpdateActivity::Idle{since}}; }
const LinkUpdateActivity persistentAccessBusy{LinkUpdateActivity::Busy{}};
const LinkUpdateActivity persistentAccessUnknown{LinkUpdateActivity::Unknown{}};

/// The service is applied at uptime 100; the answer is asked at `now`.
struct PersistentAccessActivityCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    std::string name;
    AfterLoginServiceState service;
    // Uptime in seconds on the same scale as the bench's 100; 103.0 therefore means an inspection
    // three seconds old.
    double now;
    LinkUpdateActivity expected;
};

class PersistentAccessActivityTest : public ::testing::TestWithParam<PersistentAccessActivityCase> {};

TEST_P(PersistentAccessActivityTest, AnswersFromATrustedInspection) {
    const PersistentAccessActivityCase& c = GetParam();
    testing::PersistentAccessModelBench bench;
    bench.uptime = 100;
    bench.inspected(c.service);
    // The rows count on an inspection time of exactly 100. If it differed, the boundary rows at
    // 103.0 and 103.01 would test nothing useful, so the test stops here.
    ASSERT_EQ(bench.model->inspectedAt(), 100);
    EXPECT_EQ(bench.model->updateActivity(c.now), c.expected);
}

// The spec's defaults give an enabled worker at revision 2 with an intent at revision 2, so only
// the network report and the time decide the answer. `nullopt` stands for a worker that sent no
// report.
AfterLoginServiceState persistentAccessActivityMatching(std::optional<LinkConnectivitySnapshot> network) {
    return PersistentAccessServiceSpec{.network = std::move(network)}.build();
}
// The paused helper returns a finished state rather than a spec, so the report is put in
// afterwards. Intent and worker both stay at revision 3.
AfterLoginServiceState persistentAccessActivityPaused(std::optional<LinkConnectivitySnapshot> network) {
    auto service = testing::persistentAccessPausedService();
    service.network = std::move(network);
    return service;
}
// Has no relayed connections and a known last activity, yet 129 local connections. The expected
// answer is unknown, neither busy nor idle since 55.
LinkConnectivitySnapshot persistentAccessActivityOverfull() {
    auto network = testing::persistentAccessNetwork(0, 55);
    network.localConnections = 129;
    return network;
}

// Most rows vary one thing around a report of no connections and activity at 55. Age must lie
// between zero and three seconds: 103.0 passes, while 103.01, 99.5 (an age of -0.5) and NaN do
// not. A paused worker is the exception to needing a report, as it answers idle since 0 without
// one. A worker at revision 1 under an intent at revision 2 is not believed, even with a good
// report.
INSTANTIATE_TEST_SUITE_P(
    Answers, PersistentAccessActivityTest,
    ::testing::Values(
        PersistentAccessActivityCase{"oneRelayedConnectionIsBusy",
                                     persistentAccessActivityMatching(testing::persistentAccessNetwork(1, 55)), 101,
                                     persistentAccessBusy},
        PersistentAccessActivityCase{"noConnectionsIsIdleSinceLastActivity",
                                     persistentAccessActivityMatching(testing::persistentAccessNetwork(0, 55)), 101,
                                     persistentAccessIdle(55)},
        PersistentAccessActivityCase{"exactlyThreeSecondsOldIsTrusted",
                                     persistentAccessActivityMatching(testing::persistentAccessNetwork(0, 55)), 103.0,
                                     persistentAccessIdle(55)},
        PersistentAccessActivityCase{"olderThanThreeSecondsIsUnknown",
                                     persistentAccessActivityMatching(testing::persistentAccessNetwork(0, 55)), 103.01,
                                     persistentAccessUnknown},
        PersistentAccessActivityCase{"inspectedAfterNowIsUnknown",
                                     persistentAccessActivityMatching(testing::persistentAccessNetwork(0, 55)), 99.5,
                                     persistentAccessUnknown},
        PersistentAccessActivityCase{"notANumberNowIsUnknown",
                                     persistentAccessActivityMatching(testing::persistentAccessNetwork(0, 55)),
                                     std::numeric_limits<double>::quiet_NaN(), persistentAccessUnknown},
        PersistentAccessActivityCase{"withoutLastActivityIsUnknown",
                                     persistentAccessActivityMatching(testing::persistentAccessNetwork(0, std::nullopt)),
                                     101, persistentAccessUnknown},
        PersistentAccessActivityCase{"withoutReportIsUnknown", persistentAccessActivityMatching(std::nullopt), 101,
                                     persistentAccessUnknown},
        PersistentAccessActivityCase{"inconsistentReportIsUnknown",
                                     persistentAccessActivityMatching(persistentAccessActivityOverfull()), 101,
                                     persistentAccessUnknown},
        PersistentAccessActivityCase{"pausedWithoutReportIsIdleSinceZero", persistentAccessActivityPaused(std::nullopt),
                                     101, persistentAccessIdle(0)},
        PersistentAccessActivityCase{"pausedIsIdleSinceReportedActivity",
                                     persistentAccessActivityPaused(testing::persistentAccessNetwork(0, 42)), 101,
                                     persistentAccessIdle(42)},
        PersistentAccessActivityCase{"workerOnOlderIntentIsUnknown",
                                     PersistentAccessServiceSpec{.workerRevision = 1,
                                                                 .network = testing::persistentAccessNetwork(0, 55)}
                                         .build(),
                                     101, persistentAccessUnknown},
        PersistentAccessActivityCase{"inspectionProblemIsUnknown",
                                     PersistentAccessServiceSpec{.problem = WorkerControlError::unavailable,
                                                                 .network = testing::persistentAccessNetwork(0, 55)}
                                         .build(),
                                     101, persistentAccessUnknown}),
    [](const auto& info) { return info.param.name; });

TEST(PersistentAccessActivityTest, LastOperationProblemMakesItUnknown) {
    testing::PersistentAccessModelBench bench;
    // Set directly instead of through `inspected`, because `perform` makes its own inspection
    // after the action.
    bench.service = persistentAccessActivityMatching(testing::persistentAccessNetwork(0, 55));
    bench.actionThrows = [] { throw WorkerControlFailure(WorkerControlError::invalidRequest); };
    // `perform` is called with the control itself, since `enable()` does nothing unless enabling
    // is offered, and an enabled worker does not offer it.
    bench.run([](PersistentAccessModel& m) { return m.perform(PersistentAccessOperation::enabling, m.controls()->enable); });
    // The inspection is one second old and its report alone would give idle since 55. The kept
    // `invalidRequest` is what makes the answer unknown.
    EXPECT_EQ(bench.model->updateActivity(101), persistentAccessUnknown);
}

TEST(PersistentAccessActivityTest, ShutdownMakesItUnknown) {
    testing::PersistentAccessModelBench bench;
    bench.inspected(persistentAccessActivityMatching(testing::persistentAccessNetwork(0, 55)));
    // Proves that the state answers idle before the shutdown, so the later unknown at the same
    // uptime can only come from the shutdown.
    ASSERT_EQ(bench.model->updateActivity(101), persistentAccessIdle(55));
    bench.model->shutdown();
    EXPECT_EQ(bench.model->updateActivity(101), persistentAccessUnknown);
}

}  // namespace
}  // namespace vantely
