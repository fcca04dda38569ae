/*
 * Checks the gate that runs a body only while a session is admitted. When asked, an open admission
 * reads its clock and compares the reading with its anchor and deadline. The first refusal closes
 * it for good and runs the close action once. Reanchoring can move the deadline, but only while it
 * still admits. Virtual clocks put each test exactly on a boundary without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "VantelyAccessClient/Records/HostSessionAdmission.hpp"
#include "tests/VantelyAccessClient/Transport/AdmissionOnVirtualClock.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::AdmissionOnVirtualClock;

// The deadline itself is outside: 1 ns before it the body runs, and at it the body is skipped and
// the admission closes.
TEST(HostSessionAdmission, AdmitsUntilItsDeadlineInstantAndClosesOnce) {
    AdmissionOnVirtualClock session;
    int bodies = 0;
    session.clocks.advance(AdmissionOnVirtualClock::openFor - 1ns);
    EXPECT_TRUE(session.admission->withAdmission([&] { ++bodies; }));
    session.clocks.advance(1ns);
    EXPECT_FALSE(session.admission->withAdmission([&] { ++bodies; }));
    EXPECT_FALSE(session.admission->isAdmitted());
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(*session.closeActions, 1);
    EXPECT_EQ(session.admission->deadline(), session.clocks.now().instant)
        << "a closed admission still tells the deadline it had";
}

// The drift rule is HostAccessTime::keepsPaceSince, tested here through its gate.
TEST(HostSessionAdmission, ClosesWhenTheClocksDisagree) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        std::chrono::seconds elapsed;
        double wallShift;
        bool admitted;
    };
    // The shift is the drift between the clocks, and up to 5 s either way is allowed. A wall time
    // before the anchor is no refusal in itself: 3 s later with a shift of -5 it stands at -2 s
    // and passes, while -6 puts it at -3 s and fails on a drift of 6.
    const Case cases[] = {
        {"wall 5.0 s ahead", 10s, 5.0, true},
        {"wall 5.0 s behind", 10s, -5.0, true},
        {"wall slightly more than 5 s ahead", 10s, 5.001, false},
        {"wall slightly more than 5 s behind", 10s, -5.001, false},
        {"wall set back 3 s at once", 0s, -3.0, true},
        {"wall 2 s before the anchor, 3 s later", 3s, -5.0, true},
        {"wall 3 s before the anchor, 3 s later", 3s, -6.0, false},
        {"wall infinite", 1s, inf, false},
        {"wall not a number", 1s, std::nan(""), false},
    };
    for (const auto& c : cases) {
        AdmissionOnVirtualClock session;
        session.clocks.advance(c.elapsed);
        session.clocks.shiftWallClock(c.wallShift);
        // This one query also does the closing, so the count below is 1 exactly when it refuses.
        EXPECT_EQ(session.admission->isAdmitted(), c.admitted) << c.label;
        EXPECT_EQ(*session.closeActions, c.admitted ? 0 : 1) << c.label;
    }
}

TEST(HostSessionAdmission, TheStateRefusesAnInstantBeforeItsAnchor) {
    AdmissionOnVirtualClock session;
    session.clocks.advance(10s);
    HostSessionAdmission::State state{.anchor = session.clocks.now(),
                                      .deadline = session.clocks.now().instant + 60s};
    auto earlier = state.anchor;
    // Only the instant goes back and the wall time stays. One nanosecond is enough for a refusal,
    // while the anchor itself is admitted.
    earlier.instant -= 1ns;
    EXPECT_FALSE(state.admits(earlier));
    EXPECT_TRUE(state.admits(state.anchor));
    state.closed = true;
    EXPECT_FALSE(state.admits(state.anchor));
}

TEST(HostSessionAdmission, AClosedAdmissionNeitherReadsTheClockNorRunsTheBody) {
    std::atomic<int> reads = 0;
    int closeActions = 0;
    AdmissionOnVirtualClock clocks;
    auto counting = clocks.clocks.clock();
    // The capture copies the old reader before the assignment replaces it. Calling through the
    // variable instead would make the new reader call itself.
    counting.read = [&, read = counting.read] {
        ++reads;
        return read();
    };
    // The state takes its times from the virtual clocks and not from the counting reader, so
    // building it adds nothing to the count.
    HostSessionAdmission admission({.anchor = clocks.clocks.now(), .deadline = clocks.clocks.now().instant + 60s},
                                   counting, [&] { ++closeActions; });
    admission.close();
    admission.close();
    bool ran = false;
    EXPECT_FALSE(admission.withAdmission([&] { ran = true; }));
    EXPECT_FALSE(admission.isAdmitted());
    EXPECT_FALSE(ran);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(closeActions, 1);
}

// Both threads may find the admission open, yet only one may run the action. The count is read
// after both joins.
TEST(HostSessionAdmission, ClosingFromTwoThreadsRunsTheCloseActionOnce) {
    for (int round = 0; round < 20; ++round) {
        AdmissionOnVirtualClock session;
        std::thread first([&] { session.admission->close(); });
        std::thread second([&] { session.admission->close(); });
        first.join();
        second.join();
        EXPECT_EQ(*session.closeActions, 1);
    }
}

// From the session's start, the deadline moves to 50 + 120 = 170 s, and at 150 s the admission
// still holds.
TEST(HostSessionAdmission, ReanchoringMovesTheDeadlineOnlyWhileItAdmits) {
    AdmissionOnVirtualClock session;
    session.clocks.advance(50s);
    auto later = session.clocks.now().instant + 120s;
    EXPECT_TRUE(session.admission->reanchor(session.clocks.now(), later));
    session.clocks.advance(100s);
    EXPECT_TRUE(session.admission->isAdmitted());

    // The new deadline must lie ahead, and the clocks must agree.
    EXPECT_FALSE(session.admission->reanchor(session.clocks.now(), session.clocks.now().instant));
    // Six seconds of drift exceed the 5 allowed, so this reanchor is refused, but the admission
    // stays open with its old deadline.
    auto drifted = session.clocks.now();
    drifted.wallTime += 6;
    EXPECT_FALSE(session.admission->reanchor(drifted, later + 60s));
    // This reaches 170 s. Had a refused reanchor taken effect, the deadline would not be the one
    // met here.
    session.clocks.advance(20s);
    EXPECT_FALSE(session.admission->isAdmitted());
    EXPECT_FALSE(session.admission->reanchor(session.clocks.now(), later + 60s));
    EXPECT_EQ(*session.closeActions, 1);
}

}  // namespace
}  // namespace vantely
