/*
 * Checks how interface names and network paths map to a route kind, and how the cache of looked-up
 * kinds ages, refreshes, limits and discards its lookups. The cache tests give the cache a
 * resolver whose lookups stay suspended until the test answers them, and a virtual clock that
 * moves only when the test advances it. A test registers a user, asks once to start a lookup,
 * answers it, and asks again to see what was stored. Lookups run on an executor of their own, so
 * their effects are polled for rather than expected at once.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Transport/TraversalRoutes.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
namespace asio = runtime::asio;

TEST(PeerRouteKind, TunnelNamesAreCaseSensitivePrefixes) {
    for (const char* name : {"utun3", "ipsec0", "ppp0", "tun0", "tap0", "zt5", "wg0"})
        EXPECT_TRUE(isTunnelInterfaceName(name)) << name;
    for (const char* name : {"en0", "eth0", "bridge0", "UTUN0", "lo", ""}) EXPECT_FALSE(isTunnelInterfaceName(name)) << name;
}

// A tunnel is recognised either by its kind, as with office, or by its name, as with utun3 whose
// kind is other. Later interfaces can matter too: wireless followed by one of kind other gives
// other, while wired followed by cellular stays physical. An unsatisfied path, an empty one and a
// missing one are all unknown.
TEST(PeerRouteKind, APathIsJudgedByItsFirstInterface) {
    using net::InterfaceKind;
    auto path = [](bool satisfied, std::vector<net::PathInterface> interfaces) {
        return std::optional<net::NetworkPath>(net::NetworkPath{satisfied, std::move(interfaces), {}});
    };
    struct Case {
        std::optional<net::NetworkPath> path;
        PeerRouteKind kind;
    } cases[] = {
        {path(true, {{"wlan0", InterfaceKind::wireless}}), PeerRouteKind::physical},
        {path(true, {{"wlan0", InterfaceKind::wireless}, {"usb9", InterfaceKind::other}}), PeerRouteKind::other},
        {path(true, {{"eth0", InterfaceKind::wired}, {"wwan0", InterfaceKind::cellular}}), PeerRouteKind::physical},
        {path(true, {{"utun3", InterfaceKind::other}}), PeerRouteKind::vpn},
        {path(true, {{"office", InterfaceKind::tunnel}, {"eth0", InterfaceKind::wired}}), PeerRouteKind::vpn},
        {path(true, {{"lo", InterfaceKind::loopback}}), PeerRouteKind::loopback},
        {path(true, {{"usb9", InterfaceKind::other}}), PeerRouteKind::other},
        {path(false, {{"eth0", InterfaceKind::wired}}), PeerRouteKind::unknown},
        {path(true, {}), PeerRouteKind::unknown},
        {std::nullopt, PeerRouteKind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(peerRouteKind(c.path), c.kind);
    EXPECT_EQ(coding::encode(PeerRouteKind::vpn), "vpn");
}

// Asks the real system, so it uses only loopback addresses, whose answer does not depend on the
// machine's network. A host name gives no kind at all, which is different from the kind unknown.
TEST(PeerRouteKind, TheKernelRoutesLoopbackByLoopback) {
    EXPECT_EQ(testing::runToEnd(lookUpRouteKind("127.0.0.1")), PeerRouteKind::loopback);
    EXPECT_EQ(testing::runToEnd(lookUpRouteKind("::1")), PeerRouteKind::loopback);
    EXPECT_EQ(testing::runToEnd(lookUpRouteKind("::ffff:127.0.0.1")), PeerRouteKind::loopback);
    EXPECT_EQ(testing::runToEnd(lookUpRouteKind("host.example")), std::nullopt);
}

/// Lookups that a test answers one address at a time.
class HeldLookups {
public:
    TraversalRoutes::Resolve resolve() {
        return [this](std::string address) -> asio::awaitable<std::optional<PeerRouteKind>> {
            runtime::Completion<std::optional<PeerRouteKind>> answer;
            {
                // Held only while the call is recorded and released before the coroutine suspends;
                // otherwise answer() could not take the mutex to wake it.
                std::lock_guard lock(mutex_);
                ++calls_;
                // The stored copy and the local completion share one result, so resuming the copy
                // wakes the coroutine waiting below. A multimap is needed because a cancelled
                // lookup and its successor can be pending for the same address.
                pending_.emplace(address, answer);
            }
            auto waiting = answer.wait();
            co_return co_await std::move(waiting);
        };
    }
    /// Waits until a lookup of `address` is running, then answers every one
    /// (cancelled ones answer nobody).
    void answer(const std::string& address, std::optional<PeerRouteKind> kind) {
        // Entries are moved out under the lock and resumed after it is released, so that a woken
        // lookup does not run against a held mutex.
        std::vector<runtime::Completion<std::optional<PeerRouteKind>>> pending;
        waitUntil([&] {
            std::lock_guard lock(mutex_);
            auto [first, last] = pending_.equal_range(address);
            for (auto it = first; it != last; ++it) pending.push_back(it->second);
            pending_.erase(first, last);
            return !pending.empty();
        }, "lookup started");
        for (auto& completion : pending) completion.resume(kind);
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    int calls_ = 0;
    std::multimap<std::string, runtime::Completion<std::optional<PeerRouteKind>>> pending_;
};

class RouteCache : public ::testing::Test {
protected:
    std::shared_ptr<TraversalRoutes> make() {
        return TraversalRoutes::create({lookups.resolve(), false, loop.executor(), clock.clock()});
    }
    /// Answers the running lookup for `address` and waits until it is stored.
    void answer(TraversalRoutes& routes, const UUID& user, const std::string& address, std::optional<PeerRouteKind> kind) {
        lookups.answer(address, kind);
        // Resuming a lookup does not store its result at once, so this asks until the cache serves
        // it. An absent result cannot be awaited this way, because a running lookup and a stored
        // absence both read as empty.
        if (kind) waitUntil([&] { return routes.routeKind(address, user) == kind; });
    }
    TestLoop loop;
    runtime::VirtualClock clock;
    HeldLookups lookups;
};

// A user must be registered with addUser() before a question counts; a random identifier neither
// gets an answer nor costs a lookup.
TEST_F(RouteCache, UnknownUsersGetNothingAndStartNothing) {
    auto routes = make();
    EXPECT_FALSE(routes->routeKind("192.0.2.1", UUID::random()));
    EXPECT_EQ(lookups.calls(), 0);
}

TEST_F(RouteCache, KnownResultsAreServedFiveSecondsAndRefreshedFromFour) {
    auto routes = make();
    auto user = routes->addUser();
    EXPECT_FALSE(routes->routeKind("192.0.2.1", user));
    EXPECT_FALSE(routes->routeKind("192.0.2.1", user));  // running: no second lookup
    answer(*routes, user, "192.0.2.1", PeerRouteKind::physical);
    EXPECT_EQ(lookups.calls(), 1);

    // At 4.5 s the result is past the refresh age of four seconds but not yet five seconds old, so
    // the old value is still served while its replacement is looked up.
    clock.advance(4500ms);
    EXPECT_EQ(routes->routeKind("192.0.2.1", user), PeerRouteKind::physical);  // and a refresh starts
    waitUntil([&] { return lookups.calls() == 2; });
    clock.advance(1s);
    EXPECT_FALSE(routes->routeKind("192.0.2.1", user));  // 5.5 s old, refresh still running
    answer(*routes, user, "192.0.2.1", PeerRouteKind::vpn);
    // Still two: the questions asked while the refresh was running joined it instead of starting a
    // third lookup.
    EXPECT_EQ(lookups.calls(), 2);
    routes->removeUser(user);
}

TEST_F(RouteCache, AnAbsentResultIsRetriedOncePerSecond) {
    auto routes = make();
    auto user = routes->addUser();
    routes->routeKind("192.0.2.1", user);
    // Answers the resolver directly, because the fixture's answer() has nothing to wait for when
    // the result is absent.
    lookups.answer("192.0.2.1", std::nullopt);
    // Once the absence is stored, asking again a second later starts another lookup.
    waitUntil([&] {
        clock.advance(TraversalRoutes::absentResultRetry);
        routes->routeKind("192.0.2.1", user);
        return lookups.calls() == 2;
    });
    // This absence answers the second lookup. The third one is left unanswered, so later questions
    // find it running and the count stays at three.
    lookups.answer("192.0.2.1", std::nullopt);
    waitUntil([&] {
        routes->routeKind("192.0.2.1", user);  // within the second: no lookup
        clock.advance(500ms);
        return lookups.calls() == 3;
    });
    EXPECT_EQ(lookups.calls(), 3);
    routes->removeUser(user);
}

TEST_F(RouteCache, AtMostFourLookupsRun) {
    auto routes = make();
    auto user = routes->addUser();
    std::vector<std::string> running{"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"};
    for (const auto& address : running) routes->routeKind(address, user);
    EXPECT_FALSE(routes->routeKind("192.0.2.5", user));  // a fifth waits its turn
    // Each answer is awaited until it is stored, so the running lookups have delivered their
    // results before the fifth address is asked for again.
    for (const auto& address : running) answer(*routes, user, address, PeerRouteKind::physical);
    EXPECT_FALSE(routes->routeKind("192.0.2.5", user));  // now it is looked up
    answer(*routes, user, "192.0.2.5", PeerRouteKind::other);
    // Four lookups for the first addresses and one for the fifth; being turned away earlier cost
    // none.
    EXPECT_EQ(lookups.calls(), 5);
    routes->removeUser(user);
}

TEST_F(RouteCache, ANetworkChangeDiscardsRunningLookups) {
    auto routes = make();
    auto user = routes->addUser();
    routes->routeKind("192.0.2.1", user);
    // The lookup must have reached the resolver before the invalidation, or there would be no
    // running lookup to cancel and nothing for the next answer to find.
    waitUntil([&] { return lookups.calls() == 1; });
    routes->invalidate();
    // Goes past the fixture's answer(), which would wait for a value that is not going to be
    // stored. It also takes the cancelled entry out of the pending map, so the later answer
    // reaches only the new lookup.
    lookups.answer("192.0.2.1", PeerRouteKind::vpn);  // too late: the cancelled lookup is not stored
    EXPECT_FALSE(routes->routeKind("192.0.2.1", user));  // nothing cached: a new lookup instead
    waitUntil([&] { return lookups.calls() == 2; });
    answer(*routes, user, "192.0.2.1", PeerRouteKind::physical);
    EXPECT_EQ(lookups.calls(), 2);
    routes->removeUser(user);
    // A new user right after the last one left must find an empty cache, although the physical
    // result is not yet old and the clock has not moved.
    auto later = routes->addUser();
    EXPECT_FALSE(routes->routeKind("192.0.2.1", later));  // the last user took the cache along
    routes->removeUser(later);
}

TEST(TraversalRoutes, TheSharedCacheClassifiesLoopbackWithARealMonitor) {
    const auto& routes = TraversalRoutes::shared();
    auto user = routes->addUser();
    // The first question only starts the lookup and returns nothing, so the kind is polled for.
    waitUntil([&] { return routes->routeKind("127.0.0.1", user) == PeerRouteKind::loopback; }, "kernel lookup");
    routes->removeUser(user);
}

}  // namespace
}  // namespace vantely
