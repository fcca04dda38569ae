/*
 * Drives a MappingStateBroadcaster through published snapshots, pushed documents, interruptions
 * and finish, and checks both its current route observation and what its snapshot and route
 * streams hand out. The table suite subscribes first, then walks a row's steps in order on one
 * broadcaster, reading a stream just when the step says its subscribers are told. A surplus
 * hand-out therefore surfaces as a later mismatch, a skipped element or a leftover after finish. A
 * second suite fills the memory of retired instances, and the remaining tests cover late
 * subscribers, finishing, dropped streams and subscribing while other threads offer states.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingStateBroadcaster.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;

// The undecodable_pushes row spells this UUID out in its JSON, so change both together; otherwise
// that document would no longer be a newer revision of the current instance.
const UUID broadcastInstanceA = *UUID::parse("0A000000-0000-4000-8000-00000000000A");
const UUID broadcastInstanceB = *UUID::parse("0B000000-0000-4000-8000-00000000000B");

/// A service instance of its own for each `index`.
UUID broadcastInstance(std::uint8_t index) {
    // Starts from all zero bytes. The leading 0xC0 keeps these instances apart from A (0x0A) and B
    // (0x0B), and the last byte alone tells them from each other.
    UUID::Storage bytes{};
    bytes[0] = 0xC0;
    bytes[15] = index;
    return UUID(bytes);
}

// Everything but the instance and revision is fixed, so two calls with equal arguments give equal
// snapshots. The tests rely on this to rebuild an expected snapshot instead of keeping the one
// they offered.
MappingStateSnapshot broadcastSnapshot(const UUID& instance, std::uint64_t revision) {
    using Phase = ListenerMapping::Phase;
    MappingStateSnapshot snapshot;
    snapshot.instance = instance;
    snapshot.revision = revision;
    snapshot.service = MappingStateSnapshot::Service::following;
    snapshot.network = NetworkCondition{NetworkCondition::Eligible{}};
    snapshot.listeners = {
        ListenerMapping{{MappingTransport::tcp, 50123, MappingFamily::ipv4}, Phase{Phase::Requested{}}}};
    return snapshot;
}

/// `snapshot`'s document followed by blanks up to exactly `size` bytes; JSON
/// allows them, so only the size tells it from the compact document.
std::string broadcastDocumentOfSize(const MappingStateSnapshot& snapshot, std::size_t size) {
    // `size` must be at least the compact document's length: the subtraction below is unsigned and
    // would wrap to a huge count for a smaller one. A 300-byte document and a size of 320 get 20
    // blanks.
    std::string document = encodeMappingStateSnapshot(snapshot);
    document.append(size - document.size(), ' ');
    return document;
}

// Gives a short text for failure messages: "none" or instance@revision. It leaves out service,
// network and listeners, so equal summaries do not prove equal snapshots.
std::string broadcastSummary(const std::optional<MappingStateSnapshot>& snapshot) {
    if (!snapshot) return "none";
    std::ostringstream text;
    text << snapshot->instance << "@" << snapshot->revision;
    return text.str();
}

std::string broadcastSummary(const MappingRouteObservation& observation) {
    return std::to_string(observation.sequence) + " " + broadcastSummary(observation.snapshot);
}

// Compares twice: the summaries first, for a readable message, then the whole values, for the
// fields the summaries leave out. If just the second check fails, the difference lies in those
// fields.
void expectBroadcastObservation(const MappingRouteObservation& actual, const MappingRouteObservation& expected) {
    EXPECT_EQ(broadcastSummary(actual), broadcastSummary(expected));
    EXPECT_TRUE(actual == expected) << "same sequence and identity, different snapshot fields";
}

/// What is left in `stream` once the broadcaster has finished it.
template <class Element>
std::vector<Element> broadcastLeftovers(TestLoop& loop, const runtime::SubscriberStream<Element>& stream) {
    // Collecting stops at the first empty optional, which is how a finished stream reports its
    // end, so the broadcaster's finish() has to come before this call.
    std::vector<Element> left;
    while (auto next = loop.run(stream.next())) left.push_back(std::move(*next));
    return left;
}

// One offer to the broadcaster.
struct BroadcastPublish {
    MappingStateSnapshot snapshot;
};
struct BroadcastPush {
    // Raw text for receive(), kept undecoded so that a row can also offer oversized or malformed
    // input.
    std::string document;
};
struct BroadcastInterrupt {};
using BroadcastOffer = std::variant<BroadcastPublish, BroadcastPush, BroadcastInterrupt>;

// Says which streams the test reads after a step. There is no value for snapshot subscribers
// alone: a new snapshot also changes the route observation, while an interruption has no snapshot
// to give.
enum class BroadcastAudience { nobody, routeSubscribers, everyone };

struct BroadcastStep {
    BroadcastOffer offer;
    BroadcastAudience told;
    /// The current observation afterwards.
    std::uint64_t sequence;
    // Empty while no state is current, which is so before the first accepted snapshot and after an
    // interruption.
    std::optional<MappingStateSnapshot> latest;
};

// The steps share one broadcaster, so each expected sequence builds on the steps before it, and
// inserting a told step shifts the numbers after it.
struct BroadcastCase {
    const char* name;
    std::vector<BroadcastStep> steps;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const BroadcastCase& row, std::ostream* out) { *out << row.name; }
};

// `latest` is given apart from the offered snapshot because a refused offer leaves the earlier
// state current: offering revision 3 after 5 still expects 5.
BroadcastStep broadcastPublishing(const UUID& instance, std::uint64_t revision, BroadcastAudience told,
                                  std::uint64_t sequence, std::optional<MappingStateSnapshot> latest) {
    return {BroadcastPublish{broadcastSnapshot(instance, revision)}, told, sequence, std::move(latest)};
}

BroadcastStep broadcastPushing(std::string document, BroadcastAudience told, std::uint64_t sequence,
                               std::optional<MappingStateSnapshot> latest) {
    return {BroadcastPush{std::move(document)}, told, sequence, std::move(latest)};
}

// An interruption raises the sequence even when no state was current, so every such step tells the
// route subscribers and expects no snapshot.
BroadcastStep broadcastInterrupting(std::uint64_t sequence) {
    return {BroadcastInterrupt{}, BroadcastAudience::routeSubscribers, sequence, {}};
}

// In each row the sequence rises by one with a told step and stays put when nobody is told. The
// row an_old_instance_after_an_interruption thus runs 1, 2, 2, 2, 3, 3: A is accepted, lost,
// refused twice, B is accepted, and A is refused again despite its higher revision.
std::vector<BroadcastCase> broadcastCases() {
    const auto a = [](std::uint64_t revision) { return broadcastSnapshot(broadcastInstanceA, revision); };
    const auto b = [](std::uint64_t revision) { return broadcastSnapshot(broadcastInstanceB, revision); };
    const UUID& A = broadcastInstanceA;
    const UUID& B = broadcastInstanceB;
    constexpr std::size_t limit = MappingServiceConfiguration::maximumReplyBytes;
    // Read as a signed number this would be -1, and revision 0 would look newer. The row that uses
    // it fails if revisions are ever compared that way.
    constexpr std::uint64_t highest = std::numeric_limits<std::uint64_t>::max();
    // Refused offers are built so that one cause is left to explain the refusal. The oversized
    // a(2) and the broken documents after a(1) do not fail for being old, and the last
    // undecodable_pushes step offers a(2) intact to show that the refusals before it left no
    // trace. Revisions count within one instance: B at 0 replaces A at 5.
    return {
        {"nothing_offered", {}},
        {"the_same_snapshot_twice",
         {broadcastPublishing(A, 1, BroadcastAudience::everyone, 1, a(1)),
          broadcastPublishing(A, 1, BroadcastAudience::nobody, 1, a(1))}},
        {"a_push_repeating_a_reply",
         {broadcastPublishing(A, 1, BroadcastAudience::everyone, 1, a(1)),
          broadcastPushing(encodeMappingStateSnapshot(a(1)), BroadcastAudience::nobody, 1, a(1))}},
        {"a_lower_revision",
         {broadcastPublishing(A, 5, BroadcastAudience::everyone, 1, a(5)),
          broadcastPublishing(A, 3, BroadcastAudience::nobody, 1, a(5)),
          broadcastPublishing(A, 6, BroadcastAudience::everyone, 2, a(6))}},
        {"revisions_compare_unsigned",
         {broadcastPublishing(A, highest, BroadcastAudience::everyone, 1, a(highest)),
          broadcastPublishing(A, 0, BroadcastAudience::nobody, 1, a(highest))}},
        {"an_old_instance_after_an_interruption",
         {broadcastPublishing(A, 1, BroadcastAudience::everyone, 1, a(1)), broadcastInterrupting(2),
          broadcastPublishing(A, 9, BroadcastAudience::nobody, 2, std::nullopt),
          broadcastPushing(encodeMappingStateSnapshot(a(10)), BroadcastAudience::nobody, 2, std::nullopt),
          broadcastPublishing(B, 1, BroadcastAudience::everyone, 3, b(1)),
          broadcastPublishing(A, 11, BroadcastAudience::nobody, 3, b(1))}},
        {"a_replacement_without_interruption",
         {broadcastPublishing(A, 5, BroadcastAudience::everyone, 1, a(5)),
          broadcastPublishing(B, 0, BroadcastAudience::everyone, 2, b(0)),
          broadcastPublishing(A, 6, BroadcastAudience::nobody, 2, b(0)),
          broadcastPushing(encodeMappingStateSnapshot(a(7)), BroadcastAudience::nobody, 2, b(0))}},
        {"an_interruption_before_any_state",
         {broadcastInterrupting(1), broadcastPublishing(A, 1, BroadcastAudience::everyone, 2, a(1))}},
        {"two_interruptions",
         {broadcastPublishing(A, 1, BroadcastAudience::everyone, 1, a(1)), broadcastInterrupting(2),
          broadcastInterrupting(3)}},
        {"a_push_of_the_largest_size",
         {broadcastPushing(broadcastDocumentOfSize(a(1), limit), BroadcastAudience::everyone, 1, a(1))}},
        {"a_push_one_byte_too_large",
         {broadcastPushing(broadcastDocumentOfSize(a(1), limit + 1), BroadcastAudience::nobody, 0, std::nullopt),
          broadcastPublishing(A, 1, BroadcastAudience::everyone, 1, a(1)),
          broadcastPushing(broadcastDocumentOfSize(a(2), limit + 1), BroadcastAudience::nobody, 1, a(1))}},
        {"undecodable_pushes",
         {broadcastPublishing(A, 1, BroadcastAudience::everyone, 1, a(1)),
          broadcastPushing("", BroadcastAudience::nobody, 1, a(1)),
          broadcastPushing("{", BroadcastAudience::nobody, 1, a(1)),
          broadcastPushing("[]", BroadcastAudience::nobody, 1, a(1)),
          broadcastPushing(R"({"instance":"0A000000-0000-4000-8000-00000000000A","revision":2})",
                           BroadcastAudience::nobody, 1, a(1)),
          broadcastPushing(encodeMappingStateSnapshot(a(2)) + "x", BroadcastAudience::nobody, 1, a(1)),
          broadcastPushing(encodeMappingStateSnapshot(a(2)), BroadcastAudience::everyone, 2, a(2))}},
    };
}

class MappingStateOffers : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(MappingStateOffers, TellOnlyWhatIsNews) {
    TestLoop loop;
    MappingStateBroadcaster broadcaster;
    // Both subscriptions come before the first step, so that no hand-out of the row is missed.
    const MappingSnapshotStream snapshots = broadcaster.subscribe();
    const MappingRouteObservationStream routes = broadcaster.subscribeRoutes();
    // A new route stream starts with the current observation, here sequence 0 without a snapshot.
    // It has to be read now, or the first told step would not find its own observation next in the
    // stream.
    auto first = loop.run(routes.next());
    ASSERT_TRUE(first.has_value());
    expectBroadcastObservation(*first, {0, std::nullopt});

    for (std::size_t index = 0; index < GetParam().steps.size(); ++index) {
        SCOPED_TRACE("step " + std::to_string(index + 1));
        const BroadcastStep& step = GetParam().steps[index];
        std::visit(
            [&](const auto& offer) {
                using Offer = std::decay_t<decltype(offer)>;
                // The last branch takes whatever is neither a publish nor a push. A fourth kind of
                // offer would compile and run as an interruption unless it gets a branch of its
                // own.
                if constexpr (std::is_same_v<Offer, BroadcastPublish>)
                    broadcaster.publish(offer.snapshot);
                else if constexpr (std::is_same_v<Offer, BroadcastPush>)
                    broadcaster.receive(offer.document);
                else
                    broadcaster.interrupt();
            },
            step.offer);
        // The current observation is checked after every step, including those that tell nobody,
        // where it must still equal the one before.
        const MappingRouteObservation expected{step.sequence, step.latest};
        expectBroadcastObservation(broadcaster.routeObservation(), expected);
        if (step.told != BroadcastAudience::nobody) {
            auto observed = loop.run(routes.next());
            ASSERT_TRUE(observed.has_value());
            expectBroadcastObservation(*observed, expected);
        }
        // Interruptions are left out here because they put no element into the snapshot stream.
        if (step.told == BroadcastAudience::everyone) {
            auto snapshot = loop.run(snapshots.next());
            EXPECT_EQ(broadcastSummary(snapshot), broadcastSummary(step.latest));
            EXPECT_TRUE(snapshot == step.latest);
        }
    }
    // Nothing more was handed out than was read above.
    EXPECT_EQ(snapshots.skippedCount(), 0u);
    EXPECT_EQ(routes.skippedCount(), 0u);

    // Taken before finish(), which itself raises the sequence by one and leaves the route
    // subscribers a last observation without a snapshot. A row ending at sequence 3 therefore ends
    // its route stream with 4.
    const std::uint64_t before = broadcaster.routeObservation().sequence;
    broadcaster.finish();
    EXPECT_TRUE(broadcastLeftovers(loop, snapshots).empty());
    const auto lastRoutes = broadcastLeftovers(loop, routes);
    ASSERT_EQ(lastRoutes.size(), 1u);
    expectBroadcastObservation(lastRoutes[0], {before + 1, std::nullopt});
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, MappingStateOffers, ::testing::ValuesIn(broadcastCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MappingStateBroadcaster, BothPushSizesCarryTheSameValidDocument) {
    // Both documents of the size rows decode alike once the size is not in
    // question, so only their size tells them apart.
    const auto snapshot = broadcastSnapshot(broadcastInstanceA, 1);
    constexpr std::size_t limit = MappingServiceConfiguration::maximumReplyBytes;
    // The second argument gives the decoder twice the limit, which leaves room for the document of
    // limit + 1 bytes that the size row expects to be refused.
    for (std::size_t size : {limit, limit + 1})
        EXPECT_EQ(coding::decodeJSON<MappingStateSnapshot>(broadcastDocumentOfSize(snapshot, size), 2 * limit),
                  snapshot);
}

TEST(MappingStateBroadcaster, ALateSubscriberStartsWithTheNewestState) {
    TestLoop loop;
    MappingStateBroadcaster broadcaster;
    // Both publishes count towards the sequence although nobody is subscribed yet, so the late
    // route stream starts at 2 and not at 0 or 1.
    broadcaster.publish(broadcastSnapshot(broadcastInstanceA, 1));
    broadcaster.publish(broadcastSnapshot(broadcastInstanceA, 2));

    const auto snapshots = broadcaster.subscribe();
    const auto routes = broadcaster.subscribeRoutes();
    EXPECT_EQ(loop.run(snapshots.next()), broadcastSnapshot(broadcastInstanceA, 2));
    auto observed = loop.run(routes.next());
    ASSERT_TRUE(observed.has_value());
    expectBroadcastObservation(*observed, {2, broadcastSnapshot(broadcastInstanceA, 2)});
}

TEST(MappingStateBroadcaster, ASubscriberAfterALossGetsNoSnapshotAndTheLoss) {
    TestLoop loop;
    MappingStateBroadcaster broadcaster;
    broadcaster.publish(broadcastSnapshot(broadcastInstanceA, 1));
    // The publish made the sequence 1 and this makes it 2, dropping the current snapshot. A later
    // snapshot subscriber must not be given the lost state.
    broadcaster.interrupt();

    const auto snapshots = broadcaster.subscribe();
    const auto routes = broadcaster.subscribeRoutes();
    auto observed = loop.run(routes.next());
    ASSERT_TRUE(observed.has_value());
    expectBroadcastObservation(*observed, {2, std::nullopt});
    // Finishing first gives the empty snapshot stream an end that can be read, which is how the
    // absence of a snapshot is shown.
    broadcaster.finish();
    EXPECT_TRUE(broadcastLeftovers(loop, snapshots).empty());
}

// Two ways for an instance to become retired: another instance is published in its place, or the
// connection is interrupted while it is current.
enum class BroadcastRetirement { byReplacement, byInterruption };

struct BroadcastRetirementCase {
    const char* name;
    BroadcastRetirement retirement;

    friend void PrintTo(const BroadcastRetirementCase& row, std::ostream* out) { *out << row.name; }
};

class MappingInstanceRetirement : public ::testing::TestWithParam<BroadcastRetirementCase> {};

// Fills the memory of retired instances exactly, shows that the oldest is still refused, then
// retires one more and shows that just the oldest is accepted again. With sixteen as the limit,
// afterSixteen is 17 by replacement (one per publish) and 32 by interruption (two per instance).
TEST_P(MappingInstanceRetirement, TheSeventeenthForgetsTheOldest) {
    MappingStateBroadcaster broadcaster;
    // Publishes instance `index` and retires the one before it (or itself, by an interruption).
    auto retireThrough = [&](std::uint8_t index) {
        broadcaster.publish(broadcastSnapshot(broadcastInstance(index), 1));
        if (GetParam().retirement == BroadcastRetirement::byInterruption) broadcaster.interrupt();
    };
    // The indices are bytes and instanceCount + 1 is used as one below, so this scheme holds for
    // limits up to 254.
    const auto instanceCount = static_cast<std::uint8_t>(MappingStateBroadcaster::retiredInstanceLimit);
    for (std::uint8_t index = 0; index < instanceCount; ++index) retireThrough(index);
    // Replacement lags by one: publishing 0 to 15 retires just 0 to 14. One more publish is needed
    // to retire 15 and reach the same count as the interruption case.
    if (GetParam().retirement == BroadcastRetirement::byReplacement) retireThrough(instanceCount);
    const std::uint64_t afterSixteen = broadcaster.routeObservation().sequence;

    // Revision 2 is higher than the 1 this instance was published with, so a refusal can come from
    // its retirement but not from an old revision.
    broadcaster.publish(broadcastSnapshot(broadcastInstance(0), 2));
    EXPECT_EQ(broadcaster.routeObservation().sequence, afterSixteen) << "the oldest is still one of sixteen";

    retireThrough(instanceCount + 1);  // the seventeenth retirement
    const std::uint64_t afterSeventeen = broadcaster.routeObservation().sequence;
    // This has to come before instance 0 is offered again. In the replacement case accepting 0
    // retires the current instance, which would push instance 1 out of the memory.
    broadcaster.publish(broadcastSnapshot(broadcastInstance(1), 2));
    EXPECT_EQ(broadcaster.routeObservation().sequence, afterSeventeen) << "the second oldest is still retired";

    broadcaster.publish(broadcastSnapshot(broadcastInstance(0), 2));
    expectBroadcastObservation(broadcaster.routeObservation(),
                               {afterSeventeen + 1, broadcastSnapshot(broadcastInstance(0), 2)});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MappingInstanceRetirement,
    ::testing::Values(BroadcastRetirementCase{"by_replacement", BroadcastRetirement::byReplacement},
                      BroadcastRetirementCase{"by_interruption", BroadcastRetirement::byInterruption}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MappingStateBroadcaster, FinishEndsEveryStreamAndAcceptsNothingMore) {
    TestLoop loop;
    MappingStateBroadcaster broadcaster;
    const auto snapshots = broadcaster.subscribe();
    const auto routes = broadcaster.subscribeRoutes();
    broadcaster.publish(broadcastSnapshot(broadcastInstanceA, 1));
    EXPECT_EQ(loop.run(snapshots.next()), broadcastSnapshot(broadcastInstanceA, 1));

    broadcaster.finish();

    EXPECT_FALSE(loop.run(snapshots.next()).has_value());
    // The route stream was not read before, yet of the observations 0, 1 and 2 just the newest is
    // left: an unread stream holds one element, not a history.
    const auto lastRoutes = broadcastLeftovers(loop, routes);
    ASSERT_EQ(lastRoutes.size(), 1u);
    expectBroadcastObservation(lastRoutes[0], {2, std::nullopt});

    // Instance B is new to this broadcaster, so neither a retirement nor a lower revision could
    // explain a refusal. The sequence staying at 2 also shows that a second finish() does not
    // count again.
    broadcaster.publish(broadcastSnapshot(broadcastInstanceB, 1));
    broadcaster.receive(encodeMappingStateSnapshot(broadcastSnapshot(broadcastInstanceB, 2)));
    broadcaster.interrupt();
    broadcaster.finish();
    expectBroadcastObservation(broadcaster.routeObservation(), {2, std::nullopt});

    // Streams opened after the finish end at once; even the route stream gets no starting
    // observation.
    EXPECT_TRUE(broadcastLeftovers(loop, broadcaster.subscribe()).empty());
    EXPECT_TRUE(broadcastLeftovers(loop, broadcaster.subscribeRoutes()).empty());
}

// Takes the stream by value so that it lives in the coroutine's frame and is destroyed with it. A
// reference would dangle, as the caller passes a temporary.
runtime::asio::awaitable<void> readMappingSnapshotsUntilTheEnd(MappingSnapshotStream stream) {
    for (;;) {
        auto next = co_await stream.next();
        if (!next) co_return;
    }
}

TEST(MappingStateBroadcaster, DroppedStreamsLeaveTheOthersServed) {
    TestLoop loop;
    // Declared outside the block so that the stream is still there after the broadcaster's
    // destructor has run.
    std::optional<MappingSnapshotStream> outlivingTheBroadcaster;
    {
        MappingStateBroadcaster broadcaster;
        const auto kept = broadcaster.subscribeRoutes();
        { const auto dropped = broadcaster.subscribeRoutes(); }
        // A reader whose task ends drops the only copy of its stream.
        auto reader = runtime::spawn(loop.executor(), readMappingSnapshotsUntilTheEnd(broadcaster.subscribe()));
        reader.cancel();
        EXPECT_TRUE(runtime::testing::endsAborted(loop, reader));
        outlivingTheBroadcaster = broadcaster.subscribe();

        // Reads the starting observation so that the next read of this stream yields the one
        // published below.
        auto initial = loop.run(kept.next());
        ASSERT_TRUE(initial.has_value());
        broadcaster.publish(broadcastSnapshot(broadcastInstanceA, 1));
        EXPECT_EQ(loop.run(outlivingTheBroadcaster->next()), broadcastSnapshot(broadcastInstanceA, 1));
        auto published = loop.run(kept.next());
        ASSERT_TRUE(published.has_value());
        expectBroadcastObservation(*published, {1, broadcastSnapshot(broadcastInstanceA, 1)});
    }
    // The broadcaster ended the stream as it went; dropping it now finds nothing to remove.
    EXPECT_FALSE(loop.run(outlivingTheBroadcaster->next()).has_value());
    outlivingTheBroadcaster.reset();
}

TEST(MappingStateBroadcaster, SubscribersJoiningDuringOffersEndWithTheNewestState) {
    TestLoop loop;
    MappingStateBroadcaster broadcaster;
    // The 400 rounds of 4 revisions make 1600 offers, each of them news, so the final sequence and
    // revision are both 1600.
    constexpr int rounds = 400;
    constexpr std::uint64_t revisionsPerRound = 4;
    constexpr int joiningThreads = 4;
    // In each round the offers and the subscriptions start together; once all
    // are done, every new stream must hold the current state.
    std::barrier roundStart(joiningThreads + 1);
    // Five parties meet at each barrier, the offering thread and four joining ones. Every thread
    // must run the same number of rounds, or the others would wait for good.
    std::barrier roundEnd(joiningThreads + 1);
    std::atomic<int> staleStreams = 0;

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Runs on across the rounds; starting again at 1 would make the later offers old and have
        // them refused.
        std::uint64_t revision = 0;
        for (int round = 0; round < rounds; ++round) {
            roundStart.arrive_and_wait();
            for (std::uint64_t offer = 0; offer < revisionsPerRound; ++offer) {
                const auto snapshot = broadcastSnapshot(broadcastInstanceA, ++revision);
                // Odd revisions go through publish() and even ones through receive(), so
                // subscriptions race with both ways in.
                if (revision % 2 == 0)
                    broadcaster.receive(encodeMappingStateSnapshot(snapshot));
                else
                    broadcaster.publish(snapshot);
            }
            roundEnd.arrive_and_wait();
        }
    });
    for (int thread = 0; thread < joiningThreads; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                roundStart.arrive_and_wait();
                const auto snapshots = broadcaster.subscribe();
                const auto routes = broadcaster.subscribeRoutes();
                // From here until every joining thread reaches the next round's start, no offer is
                // under way. The observation read next therefore cannot change while the streams
                // are compared with it.
                roundEnd.arrive_and_wait();
                const MappingRouteObservation current = broadcaster.routeObservation();
                auto snapshot = loop.run(snapshots.next());
                auto observed = loop.run(routes.next());
                // Counts at most one per thread and round, whichever of the two streams differs.
                // The counter is atomic because the joining threads share it, and it is checked
                // after all are joined.
                if (snapshot != current.snapshot || observed != current) ++staleStreams;
            }  // each round's streams are dropped while other threads still read theirs
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(staleStreams.load(), 0);
    expectBroadcastObservation(
        broadcaster.routeObservation(),
        {rounds * revisionsPerRound, broadcastSnapshot(broadcastInstanceA, rounds * revisionsPerRound)});
}

}  // namespace
}  // namespace vantely
