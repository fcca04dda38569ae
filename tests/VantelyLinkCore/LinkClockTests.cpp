/*
 * Runs the live link clock against real time: a long sleep must end soon after its task is
 * cancelled, and the date must come from the system wall clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyLinkCore/LinkClock.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

TEST(LinkClockTest, LiveSleepEndsEarlyWithCancellation) {
    constexpr auto wait = 60s;
    testing::PeerThread thread;
    std::atomic<bool> sleeping = false;
    const auto clock = LinkClock::live();
    const auto startedAt = clock.instant();
    auto task = runtime::spawn(thread.executor(), [&]() -> runtime::asio::awaitable<void> {
        auto sleep = clock.sleep(wait);
        sleeping = true;
        co_await std::move(sleep);
    });
    // The flag is set inside the task body just before the await, so the cancel cannot come before
    // the body has begun.
    ASSERT_TRUE(testing::eventually([&] { return sleeping.load(); }));
    task.cancel();

    EXPECT_THROW(testing::awaitOn(thread.executor(), task.value()), runtime::TaskCancelled);
    // Half of 60 s leaves 30 s for a slow machine.
    EXPECT_LT(clock.instant() - startedAt, wait / 2);
}

TEST(LinkClockTest, LiveDateIsTheSystemWallClock) {
    const auto before = std::chrono::system_clock::now();
    const auto date = LinkClock::live().date();
    EXPECT_LE(before, date);
    EXPECT_LE(date, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace vantely
