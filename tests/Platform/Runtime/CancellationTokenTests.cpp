/*
 * Pins down when a cancellation token's handlers run: in registration order on the first cancel,
 * at once if the token is already cancelled, and not at all if their registration was reset
 * beforehand. The later tests race registration and removal against a cancel on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Runtime/CancellationToken.hpp"

namespace vantely::runtime {
namespace {

TEST(CancellationToken, HandlersRunOnceOnCancelOrAtOnceWhenLate) {
    CancellationToken token;
    int before = 0, after = 0, removed = 0;
    auto first = token.onCancel([&] { ++before; });
    auto dropped = token.onCancel([&] { ++removed; });
    dropped.reset();
    EXPECT_FALSE(token.isCancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    auto late = token.onCancel([&] { ++after; });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(removed, 0);
}

TEST(CancellationToken, HandlersRunInRegistrationOrderAndMayRegisterMore) {
    CancellationToken token;
    std::vector<int> order;
    CancellationRegistration nested;
    auto first = token.onCancel([&] {
        order.push_back(1);
        nested = token.onCancel([&] { order.push_back(3); });
    });
    auto second = token.onCancel([&] { order.push_back(2); });
    token.cancel();
    // 3 comes before 2 because the token already counts as cancelled while its handlers run: the
    // nested handler runs on the spot, inside the first one, before the second has its turn.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
}

TEST(CancellationToken, AHandlerRemovedWhileCancellationRunsHasRunWhenRemovalReturns) {
    CancellationToken token;
    int removedLate = 0;
    CancellationRegistration second;
    auto first = token.onCancel([&] {
        // Cancellation has begun but the second handler has not had its turn. Removing it now does
        // not drop it: it has run when reset() returns, and it does not run again afterwards.
        second.reset();
        EXPECT_EQ(removedLate, 1);
    });
    second = token.onCancel([&] { ++removedLate; });
    token.cancel();
    EXPECT_EQ(removedLate, 1);
}

TEST(CancellationToken, ConcurrentRegistrationAndCancelRunEachHandlerExactlyOnce) {
    constexpr int rounds = 100;
    constexpr int registrars = 4;
    constexpr int perRegistrar = 25;
    for (int round = 0; round < rounds; ++round) {
        CancellationToken token;
        // make_unique starts the counts at zero. Each handler has a slot of its own: handler 3 of
        // registrar 2 uses index 2 * 25 + 3 = 53.
        auto counts = std::make_unique<std::atomic<int>[]>(registrars * perRegistrar);
        std::vector<std::vector<CancellationRegistration>> kept(registrars);
        std::vector<std::thread> threads;
        for (int r = 0; r < registrars; ++r)
            threads.emplace_back([&, r] {
                for (int i = 0; i < perRegistrar; ++i)
                    kept[r].push_back(token.onCancel([&counts, index = r * perRegistrar + i] { ++counts[index]; }));
            });
        threads.emplace_back([&] { token.cancel(); });
        for (auto& thread : threads) thread.join();
        // A handler may be registered before, during or after the cancel, yet its count must be 1:
        // 0 would be a lost handler, 2 one run both by cancel() and by its own late registration.
        for (int i = 0; i < registrars * perRegistrar; ++i) ASSERT_EQ(counts[i].load(), 1) << "round " << round;
    }
}

TEST(CancellationToken, RemovingARegistrationWaitsForItsRunningHandler) {
    for (int round = 0; round < 100; ++round) {
        CancellationToken token;
        auto alive = std::make_unique<int>(0);
        auto registration = token.onCancel([&alive] { ++*alive; });
        std::thread canceller([&] { token.cancel(); });
        // Either side may win the race. The handler is removed before it runs, or this call waits
        // for it to end, so no particular count is expected.
        registration.reset();
        // After removal returns the handler is done, so freeing what it uses is safe.
        alive.reset();
        canceller.join();
    }
}

}  // namespace
}  // namespace vantely::runtime
