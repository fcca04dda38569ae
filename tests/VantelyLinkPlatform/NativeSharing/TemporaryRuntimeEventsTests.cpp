/*
 * Checks how runtime events are fanned out to subscriber streams. A test takes its streams, emits
 * events that carry random request ids, then drains the streams on a test loop and compares the
 * ids in order. This covers the limit on subscribers, the places freed by finished or cancelled
 * ones, and the bounded buffer of a subscriber that does not read. The last tests send guest
 * events through the same path and check which runtime event comes out and what it carries.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "VantelyLinkPlatform/NativeSharing/TemporaryRuntimeEvents.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely {
namespace {

using RuntimeEventStream = runtime::AsyncStream<LinkRuntimeEvent>;
using runtime::testing::TestLoop;

LinkRuntimeEvent cleanupEventOf(const UUID& requestID) {
    return {LinkRuntimeEvent::CleanupUpdated{requestID, LinkCleanupState::complete}};
}

/// Ends `events` and hands back what it still held, oldest first.
runtime::asio::awaitable<std::vector<LinkRuntimeEvent>> eventsLeftIn(RuntimeEventStream events) {
    // Finishing first makes the loop below end: buffered events are still handed out, then next()
    // gives an empty optional, where an open stream would leave the coroutine waiting. The
    // parameter is a copy that shares its state with the caller's stream, so draining also ends
    // the caller's subscription.
    events.finish();
    std::vector<LinkRuntimeEvent> left;
    for (;;) {
        std::optional<LinkRuntimeEvent> next = co_await events.next();
        if (!next) co_return left;
        left.push_back(std::move(*next));
    }
}

std::vector<UUID> requestIDsOf(const std::vector<LinkRuntimeEvent>& events) {
    std::vector<UUID> ids;
    for (const auto& event : events) ids.push_back(event.requestID());
    return ids;
}

TEST(TemporaryRuntimeEvents, EverySubscriberGetsTheEventsInEmissionOrder) {
    TestLoop loop;
    TemporaryRuntimeEvents events;
    // Both streams are taken before the first emission, since a stream does not receive what was
    // emitted before it existed.
    std::vector<RuntimeEventStream> subscribers{events.stream(), events.stream()};
    const std::vector<UUID> ids{UUID::random(), UUID::random(), UUID::random()};

    for (const auto& id : ids) events.emit(cleanupEventOf(id));

    for (const auto& subscriber : subscribers) EXPECT_EQ(requestIDsOf(loop.run(eventsLeftIn(subscriber))), ids);
}

TEST(TemporaryRuntimeEvents, AFifthSubscriberEndsAtOnceUntilAPlaceIsFree) {
    TestLoop loop;
    TemporaryRuntimeEvents events;
    std::vector<RuntimeEventStream> subscribers;
    for (std::size_t index = 0; index < TemporaryRuntimeEvents::subscriberLimit; ++index)
        subscribers.push_back(events.stream());

    const RuntimeEventStream fifth = events.stream();
    // The stream beyond the limit is already at its end, so next() returns empty although nothing
    // was emitted or finished.
    EXPECT_FALSE(loop.run(fifth.next()).has_value());

    subscribers[1].finish();
    const UUID beforeTheNext = UUID::random();
    // Emitted while a place is free but before the new stream exists. The newcomer must therefore
    // see only afterIt, while subscribers[0], there from the start, sees both.
    events.emit(cleanupEventOf(beforeTheNext));
    const RuntimeEventStream next = events.stream();
    const UUID afterIt = UUID::random();
    events.emit(cleanupEventOf(afterIt));

    EXPECT_EQ(requestIDsOf(loop.run(eventsLeftIn(next))), std::vector<UUID>{afterIt});
    EXPECT_EQ(requestIDsOf(loop.run(eventsLeftIn(subscribers[0]))), (std::vector<UUID>{beforeTheNext, afterIt}));
}

/// A consumer reading `events` until its task ends; it holds the only copy.
runtime::asio::awaitable<void> readUntilTheEnd(RuntimeEventStream events) {
    for (;;) {
        std::optional<LinkRuntimeEvent> next = co_await events.next();
        if (!next) co_return;
    }
}

// Each stream goes straight into its coroutine and the test keeps no copy. A place can then only
// come free through the cancelled task, not through a finish() called by the test.
TEST(TemporaryRuntimeEvents, ACancelledReaderFreesItsPlace) {
    TestLoop loop;
    TemporaryRuntimeEvents events;
    std::vector<runtime::Task<void>> readers;
    for (std::size_t index = 0; index < TemporaryRuntimeEvents::subscriberLimit; ++index)
        readers.push_back(runtime::spawn(loop.executor(), readUntilTheEnd(events.stream())));
    EXPECT_FALSE(loop.run(events.stream().next()).has_value()) << "all places taken";

    readers[2].cancel();
    // Waiting for the cancelled reader to end comes before the next subscription; asked for
    // earlier, the stream could still find the places taken.
    EXPECT_THROW(loop.wait(readers[2]), runtime::TaskCancelled);
    const RuntimeEventStream next = events.stream();
    const UUID id = UUID::random();
    events.emit(cleanupEventOf(id));
    EXPECT_EQ(requestIDsOf(loop.run(eventsLeftIn(next))), std::vector<UUID>{id});

    // The remaining readers would wait for ever, since nothing finishes their streams. They are
    // all cancelled before the first is joined.
    for (auto& reader : readers) reader.cancel();
    for (auto& reader : readers) loop.run(reader.join());
}

TEST(TemporaryRuntimeEvents, ASubscriberThatDoesNotReadKeepsTheNewestEvents) {
    TestLoop loop;
    TemporaryRuntimeEvents events;
    const RuntimeEventStream idle = events.stream();
    // Eight more events than the buffer holds: ids[0] to ids[7] must be dropped and the rest kept
    // in order, so the oldest events give way and not the newest.
    std::vector<UUID> ids(TemporaryRuntimeEvents::bufferedEvents + 8);
    for (auto& id : ids) {
        id = UUID::random();
        events.emit(cleanupEventOf(id));
    }

    const std::vector<UUID> newest(ids.end() - TemporaryRuntimeEvents::bufferedEvents, ids.end());
    EXPECT_EQ(requestIDsOf(loop.run(eventsLeftIn(idle))), newest);
}

struct GuestEventCase {
    const char* name;
    TemporaryGuestEvent guestEvent;
    // Index of the expected alternative in the event's variant, which lets one test body check
    // rows of different types.
    std::size_t expectedCase;

    friend void PrintTo(const GuestEventCase& row, std::ostream* out) { *out << row.name; }
};

class GuestEventTranslation : public ::testing::TestWithParam<GuestEventCase> {};

TEST_P(GuestEventTranslation, NamesTheRequest) {
    TestLoop loop;
    TemporaryRuntimeEvents events;
    const RuntimeEventStream subscriber = events.stream();
    const UUID requestID = UUID::random();

    events.emitGuestEvent(GetParam().guestEvent, requestID);

    const auto received = loop.run(eventsLeftIn(subscriber));
    // An assertion that stops the test, because the lines below index received[0].
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].value.index(), GetParam().expectedCase);
    EXPECT_EQ(received[0].requestID(), requestID);
}

/// The position of `Case` among the runtime's events.
template <class Case>
std::size_t runtimeEventCase() {
    // Builds a default event of this type just to read its index, so the rows need no hard-coded
    // positions and survive a reordering of the variant. It compiles only if the type occurs there
    // exactly once.
    return LinkRuntimeEvent::Value(std::in_place_type<Case>).index();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuestEventTranslation,
    ::testing::Values(
        GuestEventCase{"claimed", {TemporaryGuestEvent::Claimed{}}, runtimeEventCase<LinkRuntimeEvent::GuestClaimed>()},
        GuestEventCase{"waitingForNativeConsent", {TemporaryGuestEvent::WaitingForNativeConsent{}},
                       runtimeEventCase<LinkRuntimeEvent::GuestWaiting>()},
        GuestEventCase{"connected", {TemporaryGuestEvent::Connected{UUID::random(), std::chrono::seconds(5)}},
                       runtimeEventCase<LinkRuntimeEvent::GuestConnected>()},
        GuestEventCase{"ended", {TemporaryGuestEvent::Ended{}}, runtimeEventCase<LinkRuntimeEvent::GuestEnded>()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemporaryRuntimeEvents, AConnectedGuestKeepsItsSessionAndLifetime) {
    TestLoop loop;
    TemporaryRuntimeEvents events;
    const RuntimeEventStream subscriber = events.stream();
    const UUID requestID = UUID::random();
    // One nanosecond short of 7,200 s. Cutting it to milliseconds would give 7,199,999 ms and
    // rounding would give two full hours, so the comparison below fails if the lifetime loses
    // precision on its way.
    const TemporaryGuestEvent::Connected connected{UUID::random(), std::chrono::nanoseconds(7'199'999'999'999)};

    events.emitGuestEvent({connected}, requestID);

    const auto received = loop.run(eventsLeftIn(subscriber));
    ASSERT_EQ(received.size(), 1u);
    const auto* guest = std::get_if<LinkRuntimeEvent::GuestConnected>(&received[0].value);
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->requestID, requestID);
    EXPECT_EQ(guest->sessionID, connected.sessionID);
    EXPECT_EQ(guest->remainingLifetime, connected.remainingLifetime);
}

}  // namespace
}  // namespace vantely
