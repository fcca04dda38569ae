/*
 * Pins the limits under which direct attempts are admitted: four tickets outstanding at once, 32
 * admissions within 60 seconds across routes, and four within 60 seconds for one route. An
 * admission holds an active slot until its ticket is released, while its history entry stays until
 * it is 60 seconds old, so tests that aim at the history limits release at once. Time comes from a
 * virtual clock that a test advances by hand, except in the thread test, which uses the default
 * clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessClient/Routes/DirectAttemptBudget.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

// Fresh random IDs make each call a new route, which keeps the per-route limit out of tests that
// aim at another one.
AccessRoute someRoute() { return AccessRoute{AccessRoute::Paired{UUID::random(), UUID::random()}}; }

/// A budget on a virtual clock.
class BudgetRun {
public:
    BudgetRun() : budget_([this] { return clock_.now(); }) {}

    UUID admit(const AccessRoute& route) { return budget_.admit(route); }
    // A successful call drops its ticket, so the slot stays taken for the rest of the run. A
    // refusal has to carry the capacity code.
    bool admits(const AccessRoute& route) {
        try {
            admit(route);
            return true;
        } catch (const PairingFailure& failure) {
            EXPECT_EQ(failure.code(), PairingError::capacity);
            return false;
        }
    }
    void release(UUID ticket) { budget_.release(ticket); }
    /// Admits and releases at once, so only the history remembers it.
    void admitAndRelease(const AccessRoute& route) { release(admit(route)); }
    std::size_t activeCount() const { return budget_.activeCount(); }
    void advance(runtime::Clock::duration by) { clock_.advance(by); }

private:
    // Declared before budget_, whose clock callback reads it, so it is built first and destroyed
    // last.
    runtime::VirtualClock clock_;
    DirectAttemptBudget budget_;
};

TEST(DirectAttemptBudget, AFifthOutstandingAttemptWaitsForARelease) {
    BudgetRun run;
    std::vector<UUID> tickets;
    for (int i = 0; i < 4; ++i) tickets.push_back(run.admit(someRoute()));
    EXPECT_FALSE(run.admits(someRoute()));
    run.release(tickets[2]);
    EXPECT_EQ(run.activeCount(), 3u);
    EXPECT_TRUE(run.admits(someRoute()));
    EXPECT_EQ(run.activeCount(), 4u);
}

TEST(DirectAttemptBudget, ReleasingAnUnknownOrReleasedTicketDoesNothing) {
    BudgetRun run;
    UUID ticket = run.admit(someRoute());
    run.release(UUID::random());
    EXPECT_EQ(run.activeCount(), 1u);
    run.release(ticket);
    run.release(ticket);
    EXPECT_EQ(run.activeCount(), 0u);
}

TEST(DirectAttemptBudget, AdmissionsFromManyThreadsKeepTheBounds) {
    DirectAttemptBudget budget;
    std::atomic<int> admitted = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The refusal is caught inside the thread, since an exception leaving a thread function
        // ends the process. Nothing is released, so four of the eight threads get in, whatever
        // their order.
        threads.emplace_back([&] {
            try {
                budget.admit(someRoute());
                ++admitted;
            } catch (const PairingFailure&) {
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(admitted, 4);
    EXPECT_EQ(budget.activeCount(), 4u);
}

TEST(DirectAttemptBudget, ThirtyTwoAdmissionsAMinuteEvenOnceReleased) {
    BudgetRun run;
    std::vector<AccessRoute> routes;
    for (int i = 0; i < 8; ++i) routes.push_back(someRoute());
    // The first admission comes a second before the other 31.
    run.admitAndRelease(routes[0]);
    run.advance(1s);
    // Together with index 0 above, each of the eight routes is used four times. No route passes
    // its own limit, so the refusal below comes from the total of 32.
    for (int i = 1; i < 32; ++i) run.admitAndRelease(routes[i % 8]);
    EXPECT_EQ(run.activeCount(), 0u);
    EXPECT_FALSE(run.admits(someRoute()));
    run.advance(58s);
    EXPECT_FALSE(run.admits(someRoute())) << "the oldest admission is 59 s old";
    run.advance(1s);
    // The entry from time 0 has left the window and 31 remain; this admission makes 32 again.
    EXPECT_TRUE(run.admits(someRoute())) << "the oldest admission is 60 s old";
    EXPECT_FALSE(run.admits(someRoute())) << "the other 31 still count";
}

TEST(DirectAttemptBudget, FourAdmissionsAMinutePerRoute) {
    BudgetRun run;
    AccessRoute busy = someRoute();
    for (int i = 0; i < 4; ++i) run.admitAndRelease(busy);
    EXPECT_FALSE(run.admits(busy));
    AccessRoute other = someRoute();
    EXPECT_TRUE(run.admits(other));
    // A guest route to the same host is a different route.
    const auto& paired = std::get<AccessRoute::Paired>(busy.value);
    EXPECT_TRUE(run.admits(AccessRoute{AccessRoute::Temporary{paired.groupID, paired.hostID}}));
}

TEST(DirectAttemptBudget, AnAdmissionExactlySixtySecondsOldIsForgotten) {
    BudgetRun run;
    AccessRoute route = someRoute();
    for (int i = 0; i < 4; ++i) run.admitAndRelease(route);
    run.advance(60s - 1ns);
    EXPECT_FALSE(run.admits(route));
    run.advance(1ns);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(run.admits(route)) << i;
}

TEST(DirectAttemptBudget, ARefusedAdmissionIsNotRemembered) {
    BudgetRun run;
    std::vector<UUID> tickets;
    for (int i = 0; i < 4; ++i) tickets.push_back(run.admit(someRoute()));
    AccessRoute refused = someRoute();
    EXPECT_FALSE(run.admits(refused));
    for (UUID ticket : tickets) run.release(ticket);
    // Had the refusal been counted, the fourth pass would be this route's fifth admission and
    // would fail.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(run.admits(refused)) << i;
}

TEST(DirectAttemptBudget, TheProcessHasOneBudget) {
    EXPECT_EQ(DirectAttemptBudget::shared(), DirectAttemptBudget::shared());
}

}  // namespace
}  // namespace vantely
