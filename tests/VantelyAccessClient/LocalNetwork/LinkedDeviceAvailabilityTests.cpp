/*
 * Tests a cache that asks a presence service until when linked Macs can be reached. A question
 * names either one Mac or whole groups, whose Macs are probed in batches of up to four. Answers
 * are kept per target, and a target is probed again only once 60 s have passed since its last
 * probe started. The tests move the clock by hand, count the service's probes and hold back its
 * answers to look at calls that are still in flight.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/LocalNetwork/LinkedDeviceAvailability.hpp"
#include "tests/VantelyAccessClient/LocalNetwork/ScriptedPresenceService.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Answer = std::optional<Date>;
namespace asio = runtime::asio;

/// A Mac the service can be asked about, reached under its own id in a group of its own.
struct LinkedMac {
    UUID groupID;
    UUID hostID;
    PairingDevice device;
};

class LinkedDeviceAvailabilityTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so a test that stops early leaves no probe waiting
    // for a held answer.
    ~LinkedDeviceAvailabilityTest() override { service.releaseAll(); }

    // A lease of nullopt makes the service answer without a presence. A clockStep moves the clock
    // when this Mac's answer is given, so time can pass in the middle of a call.
    LinkedMac addMac(std::optional<std::chrono::seconds> lease = 90s, std::chrono::seconds clockStep = 0s) {
        auto device = TestDevice::make("Linked Mac");
        LinkedMac mac{UUID::random(), device.device.id, device.device};
        service.add(mac.hostID, {device, lease, clockStep});
        return mac;
    }

    Answer ask(const LinkedMac& mac) {
        return awaitOn(thread.executor(), availability->availableUntil(mac.groupID, mac.hostID, mac.device));
    }
    // Returns while the call is still running, so a test can hold its answer; valueOf() collects
    // the result later.
    runtime::Task<Answer> start(const LinkedMac& mac) {
        return runtime::spawn(thread.executor(), availability->availableUntil(mac.groupID, mac.hostID, mac.device));
    }
    template <class T>
    T valueOf(const runtime::Task<T>& task) {
        return awaitOn(thread.executor(), task.value());
    }
    std::map<UUID, Date> availabilityOf(std::vector<VerifiedDeviceGroup> groups) {
        return awaitOn(thread.executor(), availability->availability(std::move(groups)));
    }

    /// Lets every piece of work that can run on the (single) event loop run:
    /// each round goes to the back of the loop's queue.
    void settle() {
        awaitOn(thread.executor(), []() -> asio::awaitable<void> {
            // Each post lets the work already queued go first, so a chain of follow-up steps gets
            // up to 200 turns. That is a generous bound, not an exact one.
            for (int round = 0; round < 200; ++round) {
                auto executor = co_await asio::this_coro::executor;
                co_await asio::post(executor, asio::use_awaitable);
            }
        }());
    }

    // Counts from the clock at the moment of the call, so a date expected from an earlier probe
    // has to be saved before the clock advances.
    Date in(std::chrono::seconds seconds) const { return clock.now() + seconds; }

    HandClock clock;
    ScriptedPresenceService service{clock};
    TestDevice controller = TestDevice::make("Controller's Mac");
    PeerThread thread;
    // Declared last because it is built from the members above and calls back into the clock and
    // the service; it is also destroyed before them.
    std::shared_ptr<LinkedDeviceAvailability> availability = LinkedDeviceAvailability::create(
        controller.signer(), service.transport(), [this] { return clock.now(); }, thread.executor());
};

/// A group of Macs with the first as administrator, answering to `hostID`.
VerifiedDeviceGroup groupOf(const std::vector<PairingDevice>& members, UUID hostID = UUID::random()) {
    // The members must not be empty, since the first one is read as administrator. With the
    // default host id, the administrator's Mac is asked about under an id that differs from its
    // device id.
    VerifiedDeviceGroup group;
    group.id = UUID::random();
    group.administrator = members.front();
    group.hostID = hostID;
    group.members = members;
    return group;
}

TEST_F(LinkedDeviceAvailabilityTest, ConcurrentCallsShareOneProbe) {
    const auto mac = addMac();
    service.holdAnswers();
    auto first = start(mac);
    auto second = start(mac);
    service.waitForHeld(1);
    // Gives the second call time to join the held probe. Without this, a count of one could just
    // mean that it had not run yet.
    settle();
    const Date expected = in(90s);
    service.release(mac.hostID);
    EXPECT_EQ(valueOf(first), expected);
    EXPECT_EQ(valueOf(second), expected);
    EXPECT_EQ(service.probeCount(), 1u);
}

TEST_F(LinkedDeviceAvailabilityTest, AnAnswerIsCachedUntilTheTargetMayBeProbedAgain) {
    const auto mac = addMac(90s);
    const Date firstLease = in(90s);
    EXPECT_EQ(ask(mac), firstLease);
    clock.advance(30s);
    EXPECT_EQ(ask(mac), firstLease);
    EXPECT_EQ(service.probeCount(), 1u);
    // Now 61 s after the first probe. The first lease still has 29 s left, so it is the 60 s
    // spacing and not expiry that allows a new probe, and the date moves from 90 s to 151 s after
    // the start.
    clock.advance(31s);
    EXPECT_EQ(ask(mac), in(90s));
    EXPECT_EQ(service.probeCount(), 2u);
}

TEST_F(LinkedDeviceAvailabilityTest, AFailedProbeKeepsTheEarlierDateUntilItPasses) {
    const auto mac = addMac(90s);
    const Date lease = in(90s);
    ASSERT_EQ(ask(mac), lease);
    service.setLease(mac.hostID, std::nullopt);
    // The second probe runs at 61 s and brings no lease, but the date from the first, at 90 s, has
    // not passed and is still the answer.
    clock.advance(61s);
    EXPECT_EQ(ask(mac), lease);
    EXPECT_EQ(service.probeCount(), 2u);
    clock.advance(30s);  // the lease has passed; the next probe is due 60 s after the last start
    EXPECT_EQ(ask(mac), std::nullopt);
    EXPECT_EQ(service.probeCount(), 2u);
    // At 121 s, exactly 60 s after the second probe started at 61 s, the third one is allowed.
    clock.advance(30s);
    EXPECT_EQ(ask(mac), std::nullopt);
    EXPECT_EQ(service.probeCount(), 3u);
}

TEST_F(LinkedDeviceAvailabilityTest, AnswersThatAreNoValidOfferMeanNotAvailable) {
    struct Case {
        const char* label;
        LinkedMac mac;
    };
    auto withOtherKey = addMac();
    // The service was given the Mac with its real key, so changing this copy makes only the caller
    // expect another one.
    withOtherKey.device.publicKey = TestDevice::make("Another key").device.publicKey;
    const Case cases[] = {
        {"no presence", addMac(std::nullopt)},
        {"an unknown host", LinkedMac{UUID::random(), UUID::random(), TestDevice::make("Unknown").device}},
        {"signed with a key other than the paired one", withOtherKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ask(c.mac), std::nullopt);
    }
    // Every case got as far as the service, so the missing date comes from judging the answer, not
    // from skipping the question.
    EXPECT_EQ(service.probeCount(), 3u);
}

TEST_F(LinkedDeviceAvailabilityTest, WithFourProbesInFlightAFifthWaitsForTheOldest) {
    service.holdAnswers();
    std::vector<LinkedMac> macs;
    std::vector<runtime::Task<Answer>> calls;
    for (std::size_t index = 0; index < 5; ++index) {
        macs.push_back(addMac());
        calls.push_back(start(macs.back()));
        // Waiting for each probe in turn fixes their order, so the first Mac's is known to be the
        // oldest. The fifth call gets no such wait, as it must not have asked yet.
        if (index < 4) service.waitForHeld(index + 1);
    }
    settle();
    EXPECT_EQ(service.probeCount(), 4u);
    service.release(macs.front().hostID);
    // Three of the first four are still held, so a fourth held answer can only be the fifth Mac's.
    service.waitForHeld(4);
    const auto log = service.log();
    const auto released = std::find(log.begin(), log.end(), "released " + macs.front().hostID.lowercaseText());
    const auto fifth = std::find(log.begin(), log.end(), "asked " + macs.back().hostID.lowercaseText());
    // The log shows the order of events: the oldest probe was let go before the fifth Mac was
    // asked about.
    EXPECT_LT(released, fifth);
    service.releaseAll();
    for (auto& call : calls) EXPECT_TRUE(valueOf(call));
}

TEST_F(LinkedDeviceAvailabilityTest, EveryMacOfEveryGroupIsATarget) {
    auto administrator = TestDevice::make("Owner's Mac"), secondMac = TestDevice::make("Second Mac"),
         otherAdministrator = TestDevice::make("Other owner's Mac");
    auto pad = TestDevice::make("iPad", PairingDevice::Kind::iPad);
    auto phone = TestDevice::make("iPhone", PairingDevice::Kind::iPhone);
    auto first = groupOf({administrator.device, pad.device, secondMac.device, phone.device});
    auto second = groupOf({otherAdministrator.device, secondMac.device});
    // An administrator's Mac is registered under its group's host id, and any other Mac under its
    // own device id, matching how the groups address them.
    service.add(first.hostID, {administrator});
    service.add(second.hostID, {otherAdministrator});
    service.add(secondMac.device.id, {secondMac});

    const auto available = availabilityOf({first, second});

    const std::map<UUID, Date> expected{
        {first.hostID, in(90s)}, {second.hostID, in(90s)}, {secondMac.device.id, in(90s)}};
    EXPECT_EQ(available, expected);
    std::set<std::pair<UUID, UUID>> asked;
    for (const auto& route : service.resolved()) asked.emplace(route.groupID, route.hostID);
    // The second Mac belongs to both groups and is asked about once through each, which makes four
    // probes. The result is keyed by host id alone, so it has three entries. The iPad and the
    // iPhone are no targets.
    const std::set<std::pair<UUID, UUID>> targets{{first.id, first.hostID},
                                                  {first.id, secondMac.device.id},
                                                  {second.id, second.hostID},
                                                  {second.id, secondMac.device.id}};
    EXPECT_EQ(asked, targets);
    EXPECT_EQ(service.probeCount(), 4u);
}

TEST_F(LinkedDeviceAvailabilityTest, NineTargetsAreProbedInBatchesOfFourFourAndOne) {
    std::vector<TestDevice> macs;
    std::vector<PairingDevice> members;
    for (int index = 0; index < 9; ++index) {
        macs.push_back(TestDevice::make("Mac"));
        members.push_back(macs.back().device);
    }
    auto group = groupOf(members);
    service.add(group.hostID, {macs.front()});
    for (std::size_t index = 1; index < macs.size(); ++index) service.add(macs[index].device.id, {macs[index]});
    service.holdAnswers();

    auto asking = runtime::spawn(thread.executor(), availability->availability({group}));
    for (std::size_t batch : {4u, 4u, 1u}) {
        service.waitForHeld(batch);
        const auto held = service.heldHosts();
        ASSERT_EQ(held.size(), batch);
        // No later target is asked about while one of the batch is still out.
        for (std::size_t index = 0; index + 1 < held.size(); ++index) service.release(held[index]);
        const auto before = service.probeCount();
        settle();
        EXPECT_EQ(service.probeCount(), before);
        // Only this last answer lets the next batch start, which the next round's waitForHeld()
        // waits for.
        service.release(held.back());
    }
    EXPECT_EQ(valueOf(asking).size(), 9u);
    EXPECT_EQ(service.probeCount(), 9u);
}

TEST_F(LinkedDeviceAvailabilityTest, CallersOnManyThreadsProbeEachTargetOnce) {
    std::vector<PairingDevice> members;
    for (int index = 0; index < 9; ++index) members.push_back(addMac().device);
    // addMac() registered each Mac under its device id, so the group takes its first member's id
    // as host id for the administrator to be found.
    auto group = groupOf(members, members.front().id);
    runtime::asio::thread_pool pool(4);
    // The fixture's instance runs on the fixture's own thread; this one runs on the pool, so its
    // callers really overlap.
    auto shared = LinkedDeviceAvailability::create(controller.signer(), service.transport(),
                                                   [this] { return clock.now(); }, pool.get_executor());
    std::vector<runtime::Task<std::map<UUID, Date>>> callers;
    for (int caller = 0; caller < 3; ++caller)
        callers.push_back(runtime::spawn(pool.get_executor(), shared->availability({group})));
    for (const auto& caller : callers) EXPECT_EQ(awaitOn(pool.get_executor(), caller.value()).size(), 9u);
    // Three callers with nine targets each make 27 requests, which must share nine probes.
    EXPECT_EQ(service.probeCount(), 9u);
    // Waits for the pool's remaining work, which uses the shared instance and the fixture's clock
    // and service, before any of them is destroyed.
    pool.join();
}

TEST_F(LinkedDeviceAvailabilityTest, NoMacsMeansNoProbes) {
    auto pad = TestDevice::make("iPad", PairingDevice::Kind::iPad);
    EXPECT_TRUE(availabilityOf({}).empty());
    // The iPad is the group's administrator here, and even that does not make it a target.
    auto group = groupOf({pad.device});
    EXPECT_TRUE(availabilityOf({group}).empty());
    EXPECT_EQ(service.probeCount(), 0u);
}

TEST_F(LinkedDeviceAvailabilityTest, ACancelledCallerGetsNothingWhileItsProbesAreStillRecorded) {
    const auto unasked = addMac();
    auto cancelled = runtime::spawn(thread.executor(), [&]() -> asio::awaitable<Answer> {
        auto token = co_await runtime::currentCancellation();
        // The task cancels itself before it asks, so the cancellation is certain to come first and
        // no probe may start.
        token.cancel();
        auto asking = availability->availableUntil(unasked.groupID, unasked.hostID, unasked.device);
        Answer answer = co_await std::move(asking);
        co_return answer;
    });
    EXPECT_EQ(valueOf(cancelled), std::nullopt);
    EXPECT_EQ(service.probeCount(), 0u);

    std::vector<PairingDevice> members;
    // Five Macs are one more than a batch, so the fifth shows whether a cancelled call goes on to
    // its next batch.
    for (int index = 0; index < 5; ++index) members.push_back(addMac().device);
    auto group = groupOf(members, members.front().id);
    service.holdAnswers();
    auto asking = runtime::spawn(thread.executor(), availability->availability({group}));
    service.waitForHeld(4);
    asking.cancel();
    settle();
    service.releaseAll();
    // The cancelled call returns an empty map and does not throw, although four probes found their
    // Macs.
    EXPECT_TRUE(valueOf(asking).empty());
    EXPECT_EQ(service.probeCount(), 4u);

    // What the cancelled batch's probes found is the cached answer now.
    const auto cached = ask(LinkedMac{group.id, members.front().id, members.front()});
    EXPECT_TRUE(cached);
    EXPECT_EQ(service.probeCount(), 4u);
}

TEST_F(LinkedDeviceAvailabilityTest, ADateThatPassedDuringTheBatchesIsLeftOut) {
    std::vector<PairingDevice> members;
    for (int index = 0; index < 4; ++index) members.push_back(addMac(30s).device);
    // The last target's answer comes after the others' leases ended.
    const auto late = addMac(90s, 31s);
    // Added last, this Mac is left over from the first batch of four and probed alone in the
    // second.
    members.push_back(late.device);
    auto group = groupOf(members, members.front().id);

    const auto available = availabilityOf({group});

    // By now the clock has moved 31 s, past the four 30 s leases. in(90s) is read after that step,
    // so the late Mac's date lies 121 s after the start.
    EXPECT_EQ(available, (std::map<UUID, Date>{{late.hostID, in(90s)}}));
    EXPECT_EQ(service.probeCount(), 5u);
}

}  // namespace
}  // namespace vantely
