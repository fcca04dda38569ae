/*
 * Checks two owners of traversal work: a lifetime that holds tasks and closers, and a pool of
 * keyed sockets that each take a ticket from a budget. Closing is final for both. A closed
 * lifetime runs a new closer at once and drops a new task, and a closed pool refuses to open.
 * Tasks run on the loop's threads, so the tests count in atomics and wait for a count before they
 * go on. Ticket and close counts show that sockets are given back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Transport/TraversalAuxiliarySockets.hpp"
#include "VantelyAccessClient/Transport/TraversalLifetime.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/VantelyAccessClient/Transport/TransportTesting.hpp"

namespace vantely {
namespace {

using testing::TestLoop;
using testing::waitUntil;
namespace asio = runtime::asio;

/// An operation that waits until cancelled and records that it ran.
TraversalLifetime::Operation parkedOperation(std::atomic<int>& started) {
    return [&started]() -> asio::awaitable<void> {
        ++started;
        // Lives in the coroutine's frame and is resumed by nobody, so only a cancel ends the wait.
        runtime::Completion<void> never;
        co_await never.wait();
    };
}

TEST(TraversalLifetime, CloseCancelsTasksThenRunsClosersInOrderOnce) {
    TestLoop loop;
    std::atomic<int> started = 0;
    TraversalLifetime lifetime(loop.executor());
    lifetime.spawn(parkedOperation(started));
    // The task has to be running before the close, or it would be dropped and the count would stay
    // at 0.
    waitUntil([&] { return started == 1; });
    std::vector<int> order;
    lifetime.addCloser([&] { order.push_back(1); });
    lifetime.addCloser([&] {
        order.push_back(2);
        // A closer that registers more during the close sees the lifetime closed.
        lifetime.addCloser([&] { order.push_back(3); });
        lifetime.spawn(parkedOperation(started));
    });
    lifetime.close();
    // Repeating the close runs no closer again, as the order below shows.
    lifetime.close();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    lifetime.addCloser([&] { order.push_back(4); });  // runs at once
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    lifetime.spawn(parkedOperation(started));
    // Only the first task ran. The one spawned inside the closer and the one spawned after the
    // close were both dropped.
    EXPECT_EQ(started, 1);
}

TEST(TraversalLifetime, ATaskWhoseLifetimeClosesBeforeItStartsNeverRuns) {
    TestLoop loop(1);
    std::atomic<int> started = 0;
    // Hold the only thread so the spawned task cannot start before the close.
    std::atomic<bool> holding = false, released = false;
    // The loop was made with one thread, and this handler occupies it until released.
    asio::post(loop.executor(), [&] {
        holding = true;
        while (!released) std::this_thread::yield();
    });
    // Spawning before the thread is held would let the task start ahead of the close.
    waitUntil([&] { return holding.load(); });
    {
        // The scope destroys the lifetime while the task is still queued, so the task must cope
        // with its owner being gone.
        TraversalLifetime lifetime(loop.executor());
        lifetime.spawn(parkedOperation(started));
        lifetime.close();
    }
    released = true;
    // Each get returns after the single thread has run that post, which gives the queued work its
    // turn. The second covers a handler that was queued during the first.
    asio::post(loop.executor(), asio::use_future).get();
    asio::post(loop.executor(), asio::use_future).get();
    EXPECT_EQ(started, 0);
}

/// Sockets that count how often they were closed instead of opening descriptors.
struct CountingSockets {
    // The close callbacks point here, so this struct must still exist when a pool closes its
    // sockets.
    std::atomic<int> closes = 0;
    TraversalAuxiliarySockets::Factory factory() {
        return [this] {
            TraversalDatagramIO io;
            io.close = [this] { ++closes; };
            return io;
        };
    }
};

// Ends at once. The socket still stays in its pool, since the tests see it closed only by a retire
// or a close.
TraversalAuxiliarySockets::Reader idleReader() {
    return [](TraversalDatagramIO) -> asio::awaitable<void> { co_return; };
}

TEST(TraversalAuxiliarySockets, KeysAreUniqueAndRetireKeepsOne) {
    TestLoop loop;
    auto budget = std::make_shared<TraversalAuxiliarySockets::Budget>();
    TraversalAuxiliarySockets pool(loop.executor(), budget);
    CountingSockets sockets;
    EXPECT_TRUE(pool.open(1, idleReader(), sockets.factory()));
    // A key in use is refused and takes no ticket, so the budget still counts one.
    EXPECT_FALSE(pool.open(1, idleReader(), sockets.factory()));
    EXPECT_EQ(budget->ticketCount(), 1u);
    EXPECT_TRUE(pool.open(2, idleReader(), sockets.factory()));
    EXPECT_TRUE(pool.open(3, idleReader(), sockets.factory()));

    // Keys 1, 2 and 3 are open, and the argument names the one to keep: 1 and 3 are closed and
    // their tickets returned. Without a key, the next call closes the rest.
    pool.retire(2);
    EXPECT_EQ(sockets.closes, 2);
    EXPECT_EQ(budget->ticketCount(), 1u);
    pool.retire(std::nullopt);
    EXPECT_EQ(sockets.closes, 3);
    EXPECT_EQ(budget->ticketCount(), 0u);
    // Retiring frees the keys as well, so 1 can be used again.
    EXPECT_TRUE(pool.open(1, idleReader(), sockets.factory()));  // still open

    pool.close();
    EXPECT_EQ(sockets.closes, 4);
    EXPECT_FALSE(pool.open(5, idleReader(), sockets.factory()));
    // Retiring in a closed pool does nothing: the tickets went back with the close and are not
    // returned twice.
    pool.retire(std::nullopt);
    EXPECT_EQ(budget->ticketCount(), 0u);
}

TEST(TraversalAuxiliarySockets, AFactoryThatThrowsAnythingReturnsItsTicketAndThrowsNothing) {
    TestLoop loop;
    auto budget = std::make_shared<TraversalAuxiliarySockets::Budget>();
    TraversalAuxiliarySockets pool(loop.executor(), budget);
    // The second case throws an int, which a handler for std::exception alone would let through.
    const struct {
        const char* name;
        TraversalAuxiliarySockets::Factory factory;
    } failures[] = {
        {"an error of the system", []() -> TraversalDatagramIO { throw Failure<PeerTLSError>(PeerTLSError::unavailable); }},
        {"something that is no std::exception", []() -> TraversalDatagramIO { throw 42; }},
    };
    for (const auto& failure : failures) {
        std::optional<TraversalDatagramIO> opened;
        EXPECT_NO_THROW(opened = pool.open(1, idleReader(), failure.factory)) << failure.name;
        EXPECT_FALSE(opened) << failure.name;
        EXPECT_EQ(budget->ticketCount(), 0u) << failure.name;
    }
}

TEST(TraversalAuxiliarySockets, TheReaderGetsTheSocket) {
    TestLoop loop;
    TraversalAuxiliarySockets pool(loop.executor(), std::make_shared<TraversalAuxiliarySockets::Budget>());
    std::atomic<int> readPort = 0;
    auto factory = [] {
        TraversalDatagramIO io;
        io.port = 4242;
        io.close = [] {};
        return io;
    };
    pool.open(1, [&](TraversalDatagramIO io) -> asio::awaitable<void> {
        readPort = io.port;
        co_return;
    }, factory);
    // The reader runs on the loop and writes to a local, so the test waits for the value before it
    // closes the pool and leaves.
    waitUntil([&] { return readPort == 4242; });
    pool.close();
}

TEST(TraversalAuxiliarySockets, TheProcessBudgetRefusesTheSocketPastItsLimit) {
    TestLoop loop;
    const auto& budget = TraversalAuxiliarySockets::Budget::shared();
    // The shared budget spans the process, so a ticket left over from another test would shift
    // every count below.
    ASSERT_EQ(budget->ticketCount(), 0u);
    auto realSocket = [&] {
        return TraversalDatagramIO::over(
            TraversalDatagramSocket::open(true, 4096, testing::privateDependencies(loop.executor())));
    };
    // Made without a budget, both pools draw on the shared one. 200 + 56 sockets use it up, though
    // neither pool reaches the limit alone.
    TraversalAuxiliarySockets first(loop.executor());
    TraversalAuxiliarySockets second(loop.executor());
    for (std::int64_t key = 1; key <= 200; ++key) ASSERT_TRUE(first.open(key, idleReader(), realSocket)) << key;
    for (std::int64_t key = 1; key <= 56; ++key) ASSERT_TRUE(second.open(key, idleReader(), realSocket)) << key;
    EXPECT_EQ(budget->ticketCount(), TraversalAuxiliarySockets::Budget::largestTicketCount);
    int made = 0;
    EXPECT_FALSE(second.open(57, idleReader(), [&] {
        ++made;
        return realSocket();
    }));
    EXPECT_EQ(made, 0);  // refused before any socket was made
    // Keeps key 1 and returns 199 tickets: 256 - 199 = 57, one here and 56 in the other pool,
    // which can now open the key it was refused.
    first.retire(1);
    EXPECT_EQ(budget->ticketCount(), 57u);
    EXPECT_TRUE(second.open(57, idleReader(), realSocket));
    // Both pools give everything back, so the shared budget is at zero for whichever test runs
    // next.
    first.close();
    second.close();
    EXPECT_EQ(budget->ticketCount(), 0u);
}

}  // namespace
}  // namespace vantely
