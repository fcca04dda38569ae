/*
 * Checks two layers that turn an IPv4 address into its IPv6 equivalent: a cache that answers at
 * once and looks up in the background, and the lookup beneath it. The cache tests hold each answer
 * back in a fake resolver, move a virtual clock by hand and poll until the loop has stored the
 * result, so every state between question and answer can be examined. The lookup tests block real
 * pool threads on a gate to reach the concurrency limit, the timeout and cancellation. The last
 * test asks a local DNS64 stub for synthesised addresses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <map>
#include <mutex>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Transport/NumericAddressResolver.hpp"
#include "VantelyAccessClient/Transport/TraversalAddressTranslation.hpp"
#include "tests/VantelyAccessClient/Transport/TransportTesting.hpp"
#include "tests/netlab/DNS64Stub.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;
using testing::waitUntil;
namespace asio = runtime::asio;

/// A resolver whose answers a test releases one address at a time.
class HeldResolver {
public:
    // The returned coroutine counts the call, parks a completion under its address and suspends
    // until answer() resumes it. It captures this, so the resolver must outlive every lookup it
    // started.
    TraversalAddressTranslation::Resolve resolve() {
        return [this](std::string ipv4) -> asio::awaitable<std::optional<std::string>> {
            runtime::Completion<std::optional<std::string>> answer;
            {
                // The lock ends before the co_await; held across the suspension, it would block
                // answer(), the one call that can end the wait.
                std::lock_guard lock(mutex_);
                ++calls_;
                pending_.emplace(ipv4, answer);
            }
            auto waiting = answer.wait();
            co_return co_await std::move(waiting);
        };
    }
    // Releases one parked lookup for the address and does nothing if none is parked, so tests
    // first wait for calls() to show that the lookup has arrived.
    void answer(const std::string& ipv4, std::optional<std::string> translation) {
        std::optional<runtime::Completion<std::optional<std::string>>> pending;
        {
            std::lock_guard lock(mutex_);
            auto found = pending_.find(ipv4);
            if (found == pending_.end()) return;
            pending = found->second;
            pending_.erase(found);
        }
        // Resumed after the mutex is released, so that whatever the resumption runs may use this
        // resolver again without a deadlock.
        pending->resume(std::move(translation));
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    int calls_ = 0;
    // A multimap, so a second lookup for an address does not displace one still waiting.
    std::multimap<std::string, runtime::Completion<std::optional<std::string>>> pending_;
};

class AddressTranslation : public ::testing::Test {
protected:
    std::shared_ptr<TraversalAddressTranslation> make() {
        return TraversalAddressTranslation::create({resolver.resolve(), false, loop.executor(), clock.clock()});
    }
    TraversalEndpoint translateNow(TraversalAddressTranslation& translation, const UUID& user, const char* address,
                                   std::uint16_t port = 4500) {
        // Passing the virtual time makes the age of an entry depend on clock.advance() alone, not
        // on how long the test takes.
        return translation.translate({address, port}, user, clock.now());
    }

    TestLoop loop;
    runtime::VirtualClock clock;
    HeldResolver resolver;
};

TEST_F(AddressTranslation, FirstSendGoesToIPv4AndLaterOnesToTheEquivalent) {
    auto translation = make();
    auto user = translation->addUser();
    // Nothing is known yet, so the caller gets its own endpoint back without waiting, while the
    // lookup starts behind it.
    EXPECT_EQ(translateNow(*translation, user, "192.0.2.1"), (TraversalEndpoint{"192.0.2.1", 4500}));
    waitUntil([&] { return resolver.calls() == 1; });
    resolver.answer("192.0.2.1", "64:ff9b:0:0:0:0:c000:201");  // stored in the one text form
    // The answer is stored on the loop some time after answer() returns, hence the polling. Port 7
    // finds what a send to port 4500 asked for: entries go by address, and the port is carried
    // over.
    waitUntil([&] { return translation->cachedTranslation({"192.0.2.1", 7}, user).address != "192.0.2.1"; });
    EXPECT_EQ(translateNow(*translation, user, "192.0.2.1"), (TraversalEndpoint{"64:ff9b::c000:201", 4500}));
    EXPECT_EQ(translation->reverseTranslation({"64:ff9b::c000:201", 9000}, user), (TraversalEndpoint{"192.0.2.1", 9000}));
    EXPECT_EQ(translation->reverseTranslation({"64:ff9b::c000:202", 9000}, user), (TraversalEndpoint{"64:ff9b::c000:202", 9000}));
    EXPECT_EQ(translation->reverseTranslation({"192.0.2.1", 9000}, user), (TraversalEndpoint{"192.0.2.1", 9000}));
    translation->removeUser(user);
}

TEST_F(AddressTranslation, FreshEntriesAreServedAndStaleOnesRefreshedInTheBackground) {
    auto translation = make();
    auto user = translation->addUser();
    translateNow(*translation, user, "192.0.2.1");
    waitUntil([&] { return resolver.calls() == 1; });
    resolver.answer("192.0.2.1", "64:ff9b::c000:201");
    waitUntil([&] { return translation->cachedTranslation({"192.0.2.1", 1}, user).address == "64:ff9b::c000:201"; });
    // At 29 s the entry is still fresh and no lookup starts; one second later it is exactly 30 s
    // old, which already counts as stale.
    clock.advance(29s);
    translateNow(*translation, user, "192.0.2.1");
    EXPECT_EQ(resolver.calls(), 1);
    clock.advance(1s);
    EXPECT_EQ(translateNow(*translation, user, "192.0.2.1").address, "64:ff9b::c000:201");  // old answer meanwhile
    waitUntil([&] { return resolver.calls() == 2; });
    translateNow(*translation, user, "192.0.2.1");  // refresh in flight: no other
    EXPECT_EQ(resolver.calls(), 2);
    resolver.answer("192.0.2.1", std::nullopt);  // a failed refresh is stored as no translation
    waitUntil([&] { return translation->cachedTranslation({"192.0.2.1", 1}, user).address == "192.0.2.1"; });
    translation->removeUser(user);
}

TEST_F(AddressTranslation, UnknownUsersAndPortZeroGetNothing) {
    auto translation = make();
    auto stranger = UUID::random();
    // A user that addUser() never handed out gets the endpoint back and causes no lookup.
    EXPECT_EQ(translateNow(*translation, stranger, "192.0.2.1"), (TraversalEndpoint{"192.0.2.1", 4500}));
    EXPECT_EQ(resolver.calls(), 0);
    auto user = translation->addUser();
    // Port 0 does not stop the lookup from starting, but the answer it brings is not kept as a
    // translation.
    translateNow(*translation, user, "192.0.2.1", 0);
    waitUntil([&] { return resolver.calls() == 1; });
    resolver.answer("192.0.2.1", "64:ff9b::c000:201");
    // Once the answer is stored, a send 30 s later refreshes again; the answer itself was refused.
    waitUntil([&] {
        // The clock moves inside the poll because the first answer may not be stored yet on an
        // early pass, and then no new lookup can start. Further passes after the second lookup has
        // started add none, so the count stops at 2.
        clock.advance(TraversalAddressTranslation::freshness);
        translateNow(*translation, user, "192.0.2.1", 0);
        return resolver.calls() == 2;
    });
    EXPECT_EQ(translation->cachedTranslation({"192.0.2.1", 9}, user), (TraversalEndpoint{"192.0.2.1", 9}));
    translation->removeUser(user);
}

TEST_F(AddressTranslation, InvalidationDiscardsRefreshesInFlight) {
    auto translation = make();
    auto user = translation->addUser();
    translateNow(*translation, user, "192.0.2.1");
    waitUntil([&] { return resolver.calls() == 1; });
    // The first lookup is still parked here, so its answer arrives only after the invalidation and
    // must not enter the cache.
    translation->invalidate();
    resolver.answer("192.0.2.1", "64:ff9b::c000:201");
    // The discarded lookup no longer counts as in flight: this send starts a second one, which
    // stays unanswered, so the IPv4 address is still what the cache gives below.
    EXPECT_EQ(translateNow(*translation, user, "192.0.2.1").address, "192.0.2.1");  // starts afresh
    waitUntil([&] { return resolver.calls() == 2; });
    EXPECT_EQ(translation->cachedTranslation({"192.0.2.1", 1}, user).address, "192.0.2.1");
    translation->removeUser(user);
}

TEST_F(AddressTranslation, AtMostFourRefreshesRun) {
    auto translation = make();
    auto user = translation->addUser();
    // None of these is answered, so all four places stay taken.
    for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) translateNow(*translation, user, address);
    waitUntil([&] { return resolver.calls() == 4; });
    translateNow(*translation, user, "192.0.2.5");
    EXPECT_EQ(resolver.calls(), 4);
    // Even an answer without a translation frees a place, which the fifth address can then take.
    resolver.answer("192.0.2.1", std::nullopt);
    waitUntil([&] {
        translateNow(*translation, user, "192.0.2.5");
        return resolver.calls() == 5;  // no entry was made for it, so it is asked for again
    });
    translation->removeUser(user);  // cancels the rest
}

TEST_F(AddressTranslation, TheLeastRecentlyUsedIdleEntryIsEvicted) {
    auto translation = make();
    auto user = translation->addUser();
    auto address = [](int i) { return "198.51." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250); };
    // Fills the cache with 128 entries. Each answer is stored before the next address is asked
    // for, so the entries are idle, and the one-second steps give each its own time of last use.
    for (int i = 0; i < 128; ++i) {
        clock.advance(1s);
        translation->translate({address(i), 1}, user, clock.now());
        waitUntil([&] { return resolver.calls() == i + 1; });
        // The decimal digits are read as hex, which is harmless here: the addresses only have to
        // differ from one another.
        resolver.answer(address(i), "2001:db8::" + std::to_string(i + 1));
        waitUntil([&] { return translation->cachedTranslation({address(i), 1}, user).address != address(i); });
    }
    clock.advance(1s);
    translation->translate({address(0), 1}, user, clock.now());  // now the newest in use
    // The 129th address needs a place. Entry 0 was used a moment ago, which leaves entry 1, last
    // used at 2 s, as the oldest; entry 2 surviving shows that only one had to go.
    translation->translate({"203.0.113.200", 1}, user, clock.now());
    EXPECT_EQ(translation->cachedTranslation({address(1), 1}, user).address, address(1));  // evicted
    EXPECT_NE(translation->cachedTranslation({address(0), 1}, user).address, address(0));
    EXPECT_NE(translation->cachedTranslation({address(2), 1}, user).address, address(2));
    translation->removeUser(user);
}

TEST_F(AddressTranslation, TheLastUserLeavingDropsEverything) {
    auto translation = make();
    auto first = translation->addUser();
    auto second = translation->addUser();
    translateNow(*translation, first, "192.0.2.1");
    waitUntil([&] { return resolver.calls() == 1; });
    resolver.answer("192.0.2.1", "64:ff9b::c000:201");
    // The second user sees what the first one's send brought in: the cache is shared, and it lasts
    // until the last user is removed.
    waitUntil([&] { return translation->cachedTranslation({"192.0.2.1", 1}, second).address != "192.0.2.1"; });
    translation->removeUser(first);
    EXPECT_EQ(translation->cachedTranslation({"192.0.2.1", 1}, second).address, "64:ff9b::c000:201");
    translation->removeUser(second);
    auto later = translation->addUser();
    EXPECT_EQ(translation->cachedTranslation({"192.0.2.1", 1}, later).address, "192.0.2.1");
    translation->removeUser(later);
}

/// Blocking lookups that a test releases together.
class Gate {
public:
    // The lookup blocks its pool thread until release(). It counts itself before waiting, so
    // entered() tells how many threads are inside.
    NumericAddressResolver::Lookup lookup(std::optional<std::string> answer) {
        return [this, answer](const std::string&, int) {
            std::unique_lock lock(mutex_);
            ++entered_;
            opened_.wait(lock, [&] { return open_; });
            return answer;
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        // The gate stays open, so lookups that start after the release return at once.
        open_ = true;
        opened_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int entered_ = 0;
};

TEST(NumericAddressResolver, OnlyIPv4LiteralsOtherThanLoopbackAreLookedUp) {
    TestLoop loop;
    asio::thread_pool blocking(1);
    std::atomic<int> calls = 0;
    NumericAddressResolver::Options options{[&](const std::string&, int) -> std::optional<std::string> {
                                                ++calls;
                                                return "64:ff9b::c000:201";
                                            },
                                            runtime::Clock::continuous(), blocking.get_executor(), loop.executor()};
    // Loopback, IPv6 literals, a host name and an IPv4-mapped address are all turned away before
    // the lookup function is called.
    for (const char* address : {"127.0.0.1", "::1", "2001:db8::1", "host.example", "::ffff:192.0.2.1"})
        EXPECT_FALSE(loop.run(NumericAddressResolver::ipv6Equivalent(address, 17, options))) << address;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(loop.run(NumericAddressResolver::ipv6Equivalent("192.0.2.1", 17, options)), "64:ff9b::c000:201");
    blocking.join();
}

TEST(NumericAddressResolver, FourLookupsAtMostAndTwoSecondsOfWaiting) {
    TestLoop loop;
    // One thread more than the limit of four: a fifth lookup would find a free thread, so the
    // count staying at 4 is due to the resolver and not to the pool.
    asio::thread_pool blocking(5);
    runtime::VirtualClock clock;
    Gate gate;
    NumericAddressResolver::Options options{gate.lookup("64:ff9b::c000:201"), clock.clock(), blocking.get_executor(),
                                            loop.executor()};
    std::vector<runtime::Task<std::optional<std::string>>> blocked;
    for (int i = 0; i < 4; ++i)
        blocked.push_back(runtime::spawn(loop.executor(), NumericAddressResolver::ipv6Equivalent("192.0.2.1", 17, options)));
    // The four sleepers matter as much as the four entries: a timeout that begins sleeping only
    // after the clock has been advanced would not be woken by that advance.
    waitUntil([&] { return gate.entered() == 4 && clock.sleeperCount() == 4; });
    // The gate is shut and the clock stands still, so this could not return if it waited for a
    // place.
    EXPECT_FALSE(loop.run(NumericAddressResolver::ipv6Equivalent("192.0.2.9", 17, options)));  // at once
    EXPECT_EQ(gate.entered(), 4);
    clock.advance(NumericAddressResolver::answerTimeout);
    for (auto& task : blocked) EXPECT_FALSE(loop.wait(task));
    // The timed-out lookups still hold their places until they return.
    EXPECT_FALSE(loop.run(NumericAddressResolver::ipv6Equivalent("192.0.2.9", 17, options)));
    gate.release();
    // As the released lookups return, their places free up again.
    waitUntil([&] {
        return loop.run(NumericAddressResolver::ipv6Equivalent("192.0.2.9", 17, options)) == "64:ff9b::c000:201";
    });
    blocking.join();
}

TEST(NumericAddressResolver, CancellingTheCallerAnswersNothingAtOnce) {
    TestLoop loop;
    asio::thread_pool blocking(1);
    runtime::VirtualClock clock;
    Gate gate;
    NumericAddressResolver::Options options{gate.lookup("64:ff9b::c000:201"), clock.clock(), blocking.get_executor(),
                                            loop.executor()};
    auto task = runtime::spawn(loop.executor(), NumericAddressResolver::ipv6Equivalent("192.0.2.1", 17, options));
    waitUntil([&] { return gate.entered() == 1; });
    task.cancel();
    // With the gate shut and the clock unmoved, only the cancellation can have ended the wait.
    EXPECT_FALSE(loop.wait(task));
    // The abandoned lookup still occupies its thread, and join() would wait for it forever without
    // this release.
    gate.release();
    blocking.join();
}

TEST(NumericAddressResolver, TheDNS64AnswerGivesTheSynthesisedAddress) {
    using NumericAddressResolver::synthesizedEquivalent;
    testing::DNS64Stub stub;
    net::DNSServer wellKnown{{127, 0, 0, 1}, stub.port()};
    EXPECT_EQ(synthesizedEquivalent("192.0.2.1", wellKnown), "64:ff9b::c000:201");
    EXPECT_EQ(synthesizedEquivalent("203.0.113.9", wellKnown), "64:ff9b::cb00:7109");
    EXPECT_FALSE(synthesizedEquivalent("2001:db8::1", wellKnown));
    testing::DNS64Stub localPrefix("2001:db8:122:344::/64");
    EXPECT_EQ(synthesizedEquivalent("192.0.2.33", net::DNSServer{{127, 0, 0, 1}, localPrefix.port()}),
              "2001:db8:122:344:c0:2:2100:0");
}

}  // namespace
}  // namespace vantely
