#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::runtime {
namespace {

using testing::TestLoop;

TEST(Completion, FirstResumeWinsWhetherBeforeOrAfterTheWait) {
    TestLoop loop;
    Completion<std::unique_ptr<int>> early;
    EXPECT_TRUE(early.resume(std::make_unique<int>(1)));
    EXPECT_FALSE(early.resume(std::make_unique<int>(2)));
    EXPECT_EQ(*loop.run(early.wait()), 1);

    Completion<int> late;
    auto waiter = spawn(loop.executor(), late.wait());
    std::thread resumer([&] { late.resume(7); });
    resumer.join();
    EXPECT_FALSE(late.fail(std::make_exception_ptr(std::runtime_error("too late"))));
    EXPECT_EQ(loop.wait(waiter), 7);
}

TEST(Completion, FailRethrowsInTheWaiter) {
    TestLoop loop;
    Completion<> completion;
    completion.fail(std::make_exception_ptr(std::runtime_error("refused")));
    EXPECT_THROW(loop.run(completion.wait()), std::runtime_error);
}

TEST(Completion, ASecondConcurrentWaiterIsRefused) {
    TestLoop loop;
    Actor shared(loop.executor());  // one strand: the first has parked before the second runs
    Completion<int> completion;
    std::atomic<bool> waiting{false};
    auto first = spawn(shared.executor(), [&]() -> asio::awaitable<int> {
        waiting = true;
        co_return co_await completion.wait();
    });
    testing::waitUntil([&] { return waiting.load(); });
    auto second = spawn(shared.executor(), completion.wait());
    try {
        loop.wait(second);
        ADD_FAILURE() << "second waiter got a value";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::already_started);
    }
    completion.resume(3);
    EXPECT_EQ(loop.wait(first), 3);
}

TEST(Completion, NoWakeUpIsLostWhenResumedFromAnotherThread) {
    TestLoop loop;
    for (int round = 0; round < 300; ++round) {
        Completion<int> completion;
        auto waiter = spawn(loop.executor(), completion.wait());
        std::thread resumer([&] { completion.resume(round); });
        ASSERT_EQ(loop.wait(waiter), round);
        resumer.join();
    }
}

TEST(Completion, ALoopTornDownAsSoonAsItsWaiterEndsOutlivesTheWaker) {
    for (int round = 0; round < 300; ++round) {
        std::thread resumer;
        {
            TestLoop loop(1);
            Completion<int> completion;
            auto waiter = spawn(loop.executor(), completion.wait());
            resumer = std::thread([completion, round] { completion.resume(round); });
            EXPECT_EQ(loop.wait(waiter), round);
        }  // the resumer may still be inside its wake here
        resumer.join();
    }
}

}  // namespace
}  // namespace vantely::runtime
