#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"

namespace vantely::runtime {
namespace {

/// A resource whose release calls back into the owner, as a socket's close
/// handler might: releasing it under the lock would deadlock.
struct Resource {
    std::function<void()> onRelease;
    ~Resource() {
        if (onRelease) onRelease();
    }
};

struct Connections {
    bool closed = false;
    int count = 0;
    std::shared_ptr<Resource> resource;

    static Connections closedState() {
        Connections state;
        state.closed = true;
        return state;
    }
};

TEST(LockedState, ClosingReleasesResourcesOutsideTheLockOnce) {
    LockedState<Connections> state;
    int released = 0;
    auto resource = std::make_shared<Resource>();
    resource->onRelease = [&] {
        // Reached only if the old state is released with the lock free.
        released += state.withLock([](const Connections& now) { return now.closed ? 1 : 0; });
    };
    state.withLock([&](Connections& c) { c.resource = std::move(resource); });
    EXPECT_TRUE(state.close(Connections::closedState()).has_value());
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(state.close(Connections::closedState()).has_value());
    EXPECT_TRUE(state.isClosed());
    EXPECT_TRUE(state.withLock([](const Connections& c) { return c.closed; }));
}

TEST(LockedState, ClosuresFromManyThreadsSeeOneConsistentState) {
    LockedState<Connections> state;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) state.withLock([](Connections& c) { ++c.count; });
        });
    for (auto& thread : threads) thread.join();
    auto previous = state.close();
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->count, 4000);
}

}  // namespace
}  // namespace vantely::runtime
