/*
 * Checks when a host's presence sends a heartbeat, when it holds one back for source observations,
 * and which acknowledgements it accepts. The presence meets no real connection: callbacks read
 * fields that a test sets, and record what was sent, queued or asked for. A test arranges those
 * fields, delivers one operation on a loop that runs only when told to, and inspects the records.
 * Queued events do not act by themselves, so a test hands an expiry or an acknowledgement back as
 * a further operation. Time is virtual and moves only through advance().
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <limits>
#include <variant>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessClient/Relay/HostControlPresence.hpp"
#include "VantelyAccessClient/Relay/HostControlTimings.hpp"
#include "tests/VantelyAccessClient/Routes/DirectRouteTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Plans = std::vector<DirectSourcePlan>;
using Heartbeat = RendezvousRequest::Heartbeat;

/// What the presence queued on its connection, in order.
struct ChangedQueued {
    // Has no members, so any two are equal. The comparison is needed for comparing the variant
    // below.
    friend bool operator==(const ChangedQueued&, const ChangedQueued&) = default;
};
// Carries the id of the wait that ran out, which the presence needs to tell its current wait from
// an earlier one.
struct WaitExpired {
    UUID id;
    friend bool operator==(const WaitExpired&, const WaitExpired&) = default;
};
using Queued = std::variant<ChangedQueued, WaitExpired>;

// Two more plans than the presence compares, all different, so that dropping or swapping one
// always changes the list.
const Plans sixPlans = {{"192.168.1.10", {49152}}, {publicIPv6, {50000}},      {"10.0.0.5", {49152}},
                        {"2606:4700::1001", {50001}}, {"172.16.0.9", {49152}}, {"2a00:1450::1", {50002}}};
// The part of the six that a discovery holds in these tests, and the part the presence compares.
const Plans firstFourPlans(sixPlans.begin(), sixPlans.begin() + 4);

/// A control connection scripted around one presence: heartbeats are
/// recorded as sent, the discovery's state is whatever the test sets, the
/// source-wait task really sleeps on a virtual clock.
struct ScriptedConnection {
    // The clock and the loop are declared first and so destroyed last, after the presence and the
    // waiting tasks that use them.
    runtime::VirtualClock virtualClock;
    boost::asio::io_context context;
    SigningHost host;
    // The request that opened the connection. Heartbeats take their route and device from it but
    // get a nonce of their own.
    SignedPairing<RendezvousRequest> open = host.device.sign(RendezvousRequest{
        host.route, host.device.device, RendezvousRequest::Open{host.leaseID}, host.now, UUID::random(),
        std::nullopt, std::nullopt});

    // The callbacks read this and the following fields at each call, so a test may change them
    // between two operations and the presence sees the new values.
    std::vector<DirectRouteCandidate> candidates = {{publicIPv4A, 49152}};
    Plans pendingPlans = firstFourPlans;
    DirectSourceDiscovery::State discovery;
    // Wall seconds do not follow the virtual clock. After advance() an observation is as fresh as
    // before, and only the age of a round has grown.
    std::int64_t now = host.now;
    std::optional<PairingError> sendFailure;

    std::vector<SignedPairing<RendezvousRequest>> sent;
    std::vector<Queued> queued;
    std::vector<runtime::Task<>> waits;
    int refreshRequests = 0;
    std::unique_ptr<HostControlPresence> presence;

    // The callbacks capture this object's address, so it has to stay where it was constructed for
    // as long as the presence lives.
    explicit ScriptedConnection(bool additionalSources = false, bool carriers = false) {
        HostControlPresence::Environment environment;
        environment.request = open;
        environment.leaseID = host.leaseID;
        environment.signer = host.device.signer();
        environment.carriers = carriers;
        environment.additionalSources = additionalSources;
        environment.sendHeartbeat =
            [this](SignedPairing<RendezvousRequest> heartbeat) -> runtime::asio::awaitable<void> {
            // Fails before recording, so a heartbeat that could not be sent does not show up in
            // sent.
            if (sendFailure) fail(*sendFailure);
            sent.push_back(std::move(heartbeat));
            co_return;
        };
        environment.currentCandidates = [this] { return candidates; };
        environment.pendingSourcePlans = [this] { return pendingPlans; };
        environment.discovery = [this] { return discovery; };
        environment.requestSourceRefresh = [this] { ++refreshRequests; };
        // The presence and the test share one task: the presence cancels it through the returned
        // handle, the test sees that through waits. The task starts only when the loop is next
        // polled, which deliver() does before it returns, so the limit counts from the operation
        // that began the wait.
        environment.startSourceWait = [this](UUID id) {
            auto clock = virtualClock.clock();
            auto wait = runtime::spawn(context.get_executor(), [this, clock, id]() -> runtime::asio::awaitable<void> {
                // Cancelling the wait ends the coroutine at this sleep, so a cancelled wait queues
                // no expiry.
                co_await clock.sleep(HostControlTimings::sourceWaitLimit);
                queued.push_back(WaitExpired{id});
            });
            waits.push_back(wait);
            return wait;
        };
        environment.signalChanged = [this] { queued.push_back(ChangedQueued{}); };
        environment.wallSeconds = [this] { return now; };
        environment.clock = virtualClock.clock();
        presence = std::make_unique<HostControlPresence>(std::move(environment));
    }

    ~ScriptedConnection() {
        // The presence goes first, while the callbacks it holds still have something to refer to.
        // The waits are then cancelled and the loop is run once more, so that they finish while
        // the clock and the queue still exist.
        presence.reset();
        for (auto& wait : waits) wait.cancel();
        settle();
    }

    /// Runs one presence operation to its end on the connection's loop.
    void deliver(runtime::asio::awaitable<void> operation) {
        // The future carries a failure of the operation to done.get(), which rethrows it to the
        // test.
        auto done = boost::asio::co_spawn(context, std::move(operation), boost::asio::use_future);
        settle();
        // Nothing but settle() runs the loop, so waiting on an unfinished operation would block
        // for good. The assertion leaves the function before get() can do that.
        ASSERT_EQ(done.wait_for(0s), std::future_status::ready) << "the operation waits for something";
        done.get();
    }

    /// Runs what is ready on the loop (the source-wait tasks start and sleep).
    void settle() {
        // An io_context that ran out of work stays stopped, and poll() would then return without
        // running anything. restart() makes it usable again, and poll() runs what is ready without
        // blocking.
        context.restart();
        context.poll();
    }

    /// Moves virtual time on and lets the woken source waits report.
    void advance(runtime::Clock::duration by) {
        // Advancing only makes the sleepers due. Their coroutines continue when the loop is
        // polled.
        virtualClock.advance(by);
        settle();
    }

    std::uint64_t sequenceOf(std::size_t index) const {
        return std::get<Heartbeat>(sent.at(index).payload.operation).sequence;
    }
    /// The service's acknowledgement of the heartbeat sent `index`-th.
    HostPresence acknowledgement(std::size_t index) const {
        // Returns the very request that was sent, as the presence accepts no other, under the
        // right lease and with a minute to live.
        return HostPresence{sent.at(index), host.leaseID, now + 60};
    }
};

/// The discovery holding the pending plans and one observation that expires
/// `expiresIn` seconds from now, its last round begun `roundAge` ago.
/// An observation expiring this many wall seconds from now is no longer fresh.
constexpr std::int64_t marginSeconds = HostControlTimings::freshnessMargin.count();
// The discovery begins no new round until this long after the last one began. The cases use
// exactly this age, and one second less.
constexpr auto roundSpacing = DirectSourceDiscovery::roundSpacing;

// The plans match the default pending ones, so by itself this state leaves the decision to the
// observation's expiry and the round's age. A test that needs other plans changes them afterwards.
DirectSourceDiscovery::State observedState(const ScriptedConnection& connection, std::int64_t expiresIn,
                                           runtime::Clock::duration roundAge) {
    DirectSourceDiscovery::State state;
    state.plans = firstFourPlans;
    state.observations = {DirectSourceObservation{{}, publicIPv4B, connection.now + expiresIn}};
    // Counted back from virtual time, so the clock must already have run for at least roundAge.
    // The tests that use this advance it by an hour first.
    state.attempted = connection.virtualClock.now() - roundAge;
    return state;
}

template <class Operation>
std::optional<PairingError> pairingFailureOf(Operation operation) {
    return failureCaseOf<PairingError>(std::move(operation));
}

TEST(HostControlPresence, StartsWantingAHeartbeatOnlyWithCandidatesToAdvertise) {
    struct Case {
        const char* label;
        std::vector<DirectRouteCandidate> candidates;
        std::size_t expectedQueued, expectedSent;
    };
    const Case cases[] = {
        {"candidates", {{publicIPv4A, 49152}}, 1, 1},
        {"none", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection connection;
        connection.candidates = c.candidates;
        // begin() sends nothing itself. With candidates it queues one change for the connection to
        // handle and notes that a heartbeat is due, which the retry below then sends.
        connection.presence->begin();
        EXPECT_EQ(connection.queued.size(), c.expectedQueued);
        if (c.expectedQueued) {
            EXPECT_EQ(connection.queued.front(), Queued(ChangedQueued{}));
        }
        // A pong, a ping or an offer sends what is pending.
        connection.deliver(connection.presence->retry());
        EXPECT_EQ(connection.sent.size(), c.expectedSent);
    }
}

TEST(HostControlPresence, AHeartbeatIsTheOpenRequestsHostSignedWithTheCurrentCandidates) {
    struct Case {
        const char* label;
        bool carriers;
        std::optional<std::int64_t> carrierVersion;
    };
    const Case cases[] = {{"carriers announced", true, 1}, {"no carriers", false, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection connection(false, c.carriers);
        connection.candidates = {{publicIPv4A, 49152}, {publicIPv4B, 50000}};
        connection.deliver(connection.presence->changed());
        ASSERT_EQ(connection.sent.size(), 1u);
        const auto& heartbeat = connection.sent[0];
        // The signature has to hold under the host's own key and device id, so the service can
        // check the heartbeat like the opening request.
        EXPECT_NO_THROW(heartbeat.verify(connection.host.device.device.publicKey, connection.host.device.device.id));
        const RendezvousRequest& payload = heartbeat.payload;
        EXPECT_EQ(payload.route, connection.host.route);
        EXPECT_EQ(payload.device, connection.host.device.device);
        const auto* beat = std::get_if<Heartbeat>(&payload.operation);
        ASSERT_NE(beat, nullptr);
        EXPECT_EQ(beat->leaseID, connection.host.leaseID);
        EXPECT_EQ(beat->sequence, 1u);
        EXPECT_EQ(beat->candidates, connection.candidates);
        EXPECT_EQ(payload.issuedAt, connection.now);
        // Reusing the opening request's nonce would make the two requests share what is meant to
        // tell them apart.
        EXPECT_NE(payload.nonce, connection.open.payload.nonce);
        EXPECT_EQ(payload.carrierVersion, c.carrierVersion);
        EXPECT_EQ(payload.activeSessionID, std::nullopt);
        EXPECT_EQ(connection.presence->heartbeatCount(), 1u);
    }
}

TEST(HostControlPresence, WithoutSourceObservationsAChangeSendsAtOnce) {
    // Sources that the discovery never observed would be worth a wait, if the service observed sources.
    ScriptedConnection connection(false);
    connection.deliver(connection.presence->changed());
    EXPECT_TRUE(connection.waits.empty());
    EXPECT_EQ(connection.sent.size(), 1u);
    // The discovery is asked for a new round even though this heartbeat does not wait for one.
    EXPECT_EQ(connection.refreshRequests, 1);
}

TEST(HostControlPresence, OneHeartbeatInFlightTheNextGoesWithItsAcknowledgement) {
    ScriptedConnection connection;
    connection.deliver(connection.presence->changed());
    ASSERT_EQ(connection.sent.size(), 1u);
    const auto firstSentAt = connection.virtualClock.now();
    EXPECT_EQ(connection.presence->heartbeatInFlightSince(), firstSentAt);

    // Moves time on, so that a heartbeat wrongly replaced or restarted by the change would show a
    // later time in flight.
    connection.advance(5s);
    connection.candidates.push_back({publicIPv4B, 50000});
    // The change is remembered, not sent: it and the retry both find the first heartbeat
    // unacknowledged.
    connection.deliver(connection.presence->changed());
    connection.deliver(connection.presence->retry());
    EXPECT_EQ(connection.sent.size(), 1u) << "nothing while a heartbeat is unacknowledged";
    EXPECT_EQ(connection.presence->heartbeatInFlightSince(), firstSentAt);

    // The acknowledgement frees the place and at once sends the pending change, as sequence 2 with
    // both candidates. The time in flight starts anew, five seconds after the first.
    connection.deliver(connection.presence->published(connection.acknowledgement(0)));
    ASSERT_EQ(connection.sent.size(), 2u);
    EXPECT_EQ(connection.sequenceOf(1), 2u);
    EXPECT_EQ(std::get<Heartbeat>(connection.sent[1].payload.operation).candidates, connection.candidates);
    EXPECT_EQ(connection.presence->heartbeatInFlightSince(), connection.virtualClock.now());

    // This time nothing is pending, so the acknowledgement only clears the heartbeat in flight.
    connection.deliver(connection.presence->published(connection.acknowledgement(1)));
    EXPECT_EQ(connection.sent.size(), 2u) << "nothing was pending";
    EXPECT_EQ(connection.presence->heartbeatInFlightSince(), std::nullopt);
}

TEST(HostControlPresence, AnAcknowledgementOfAnythingButTheHeartbeatInFlightIsInvalidProof) {
    struct Case {
        const char* label;
        /// Heartbeats sent (each acknowledged but the last) before the acknowledgement.
        std::size_t heartbeats;
        std::function<HostPresence(const ScriptedConnection&)> acknowledgement;
    };
    // An acknowledgement must match in both lease and request. A valid heartbeat of the same host
    // is not enough, and neither is one that was accepted before.
    const Case cases[] = {
        {"nothing in flight", 0,
         [](const ScriptedConnection& c) { return c.host.presence(c.host.heartbeat({{publicIPv4A, 49152}})); }},
        {"the previous heartbeat after a newer one was sent", 2,
         [](const ScriptedConnection& c) { return c.acknowledgement(0); }},
        {"another lease", 1,
         [](const ScriptedConnection& c) {
             // Starts from the right acknowledgement and changes only the lease, so nothing else
             // can cause the refusal.
             auto presence = c.acknowledgement(0);
             presence.leaseID = UUID::random();
             return presence;
         }},
        {"another heartbeat of the same host", 1,
         [](const ScriptedConnection& c) { return c.host.presence(c.host.heartbeat({{publicIPv4A, 49152}})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection connection;
        // Each heartbeat but the last is acknowledged before the next change, as only one may be
        // in flight. With two, the first is sent and acknowledged and the second sent, so a second
        // acknowledgement of the first comes too late.
        for (std::size_t index = 0; index < c.heartbeats; ++index) {
            if (index > 0) connection.deliver(connection.presence->published(connection.acknowledgement(index - 1)));
            connection.deliver(connection.presence->changed());
        }
        ASSERT_EQ(connection.sent.size(), c.heartbeats);
        auto acknowledgement = c.acknowledgement(connection);
        EXPECT_EQ(pairingFailureOf([&] { connection.deliver(connection.presence->published(acknowledgement)); }),
                  PairingError::invalidProof);
    }
}

TEST(HostControlPresence, SequencesStopWhereJSONNumbersStayExact) {
    // The largest number that may still be sent. The step before it yields it, and every step from
    // it on is refused.
    constexpr auto largest = HostControlPresence::largestSequence;
    EXPECT_EQ(HostControlPresence::nextSequence(0), 1u);
    EXPECT_EQ(HostControlPresence::nextSequence(largest - 1), largest);
    // The last value would wrap round to 0 if one were simply added, so the limit has to be
    // checked before the addition.
    for (std::uint64_t sent : {largest, largest + 1, std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(sent);
        EXPECT_EQ(pairingFailureOf([&] { HostControlPresence::nextSequence(sent); }), PairingError::capacity);
    }
}

TEST(HostControlPresence, ASendFailurePassesOnAndCountsNothing) {
    ScriptedConnection connection;
    connection.sendFailure = PairingError::capacity;
    // The error thrown by the scripted send travels through the presence and the future unchanged.
    EXPECT_EQ(pairingFailureOf([&] { connection.deliver(connection.presence->changed()); }), PairingError::capacity);
    // A heartbeat counts only once its send has succeeded.
    EXPECT_EQ(connection.presence->heartbeatCount(), 0u);
}

TEST(HostControlPresence, AChangeWaitsForSourcesOnlyWhenFreshOnesMayStillCome) {
    struct Case {
        const char* label;
        std::function<void(ScriptedConnection&)> arrange;
        bool waits;
    };
    // Read together: with no plans, or a closed discovery, there is nothing to wait for. Plans
    // that differ from the discovery's are worth a wait. With matching plans, a fresh observation
    // is used at once. Without one, the presence waits if a round is running, none has begun, or
    // the last began a full spacing ago and another may start. A round more recent than that found
    // nothing fresh and cannot be repeated yet, so the heartbeat goes out.
    const Case cases[] = {
        {"an observation fresh a second past the margin",
         [](auto& c) { c.discovery = observedState(c, marginSeconds + 1, roundSpacing - 1s); }, false},
        {"expiring at the margin, last round within the spacing",
         [](auto& c) { c.discovery = observedState(c, marginSeconds, roundSpacing - 1s); }, false},
        {"expiring at the margin, last round a spacing ago",
         [](auto& c) { c.discovery = observedState(c, marginSeconds, roundSpacing); }, true},
        {"a round in flight",
         [](auto& c) {
             // A round begun a second ago would on its own mean sending at once, as in the second
             // case. That it is still running makes the wait worthwhile.
             c.discovery = observedState(c, marginSeconds, 1s);
             c.discovery.inFlight = true;
         },
         true},
        {"a round in flight with a fresh observation",
         [](auto& c) {
             c.discovery = observedState(c, marginSeconds + 1, 1s);
             c.discovery.inFlight = true;
         },
         false},
        {"no round yet", [](auto& c) { c.discovery.plans = firstFourPlans; }, true},
        {"the discovery observed other plans",
         [](auto& c) {
             // The observation belongs to a list of three plans while four are pending, so it does
             // not answer for what the presence now wants observed.
             c.discovery = observedState(c, 60, 1s);
             c.discovery.plans.pop_back();
         },
         true},
        {"six plans: the first four are compared",
         [](auto& c) {
             // The discovery holds four plans and six are pending. The fifth and sixth do not
             // count, so the lists match and the fresh observation is used.
             c.pendingPlans = sixPlans;
             c.discovery = observedState(c, marginSeconds + 1, 1s);
         },
         false},
        {"six plans: the first four differ",
         [](auto& c) {
             c.pendingPlans = sixPlans;
             c.discovery = observedState(c, marginSeconds + 1, 1s);
             // The same four plans in another order count as different, because the comparison
             // goes position by position.
             std::swap(c.discovery.plans[0], c.discovery.plans[1]);
         },
         true},
        {"nothing to observe", [](auto& c) { c.pendingPlans.clear(); }, false},
        {"the discovery closed",
         [](auto& c) {
             // But for the closing, this is the state that waits in the third case.
             c.discovery = observedState(c, marginSeconds, roundSpacing);
             c.discovery.closed = true;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection connection(true);
        // Gives the clock a past, so that a round begun a whole spacing ago still lies after the
        // clock's start.
        connection.advance(1h);
        c.arrange(connection);
        connection.deliver(connection.presence->changed());
        // Either a wait begins or a heartbeat goes out, never both.
        EXPECT_EQ(connection.waits.size(), c.waits ? 1u : 0u);
        EXPECT_EQ(connection.sent.size(), c.waits ? 0u : 1u);
        EXPECT_EQ(connection.refreshRequests, 1) << "a round is asked for in every case";
    }
}

TEST(HostControlPresence, ASourceWaitEndsWithinItsLimit) {
    ScriptedConnection connection(true);
    // The discovery is still empty while four plans are pending, so this change begins a wait.
    connection.deliver(connection.presence->changed());
    ASSERT_EQ(connection.waits.size(), 1u);
    const UUID stale = UUID::random();
    // An expiry may still be on its way when its wait is over. One with an unknown id must leave
    // the current wait alone.
    connection.deliver(connection.presence->sourceWaitExpired(stale));
    connection.deliver(connection.presence->changed());
    EXPECT_EQ(connection.waits.size(), 1u) << "one wait at a time";
    EXPECT_TRUE(connection.sent.empty()) << "another wait's expiry ends nothing";

    // Up to a millisecond before the limit no expiry is queued, and the last millisecond brings
    // it. The further change above did not prolong the wait.
    connection.advance(HostControlTimings::sourceWaitLimit - 1ms);
    EXPECT_TRUE(connection.queued.empty());
    connection.advance(1ms);
    ASSERT_EQ(connection.queued.size(), 1u);
    const auto& expiry = std::get<WaitExpired>(connection.queued.front());
    // The expiry is only an event until it is delivered. Then the heartbeat goes out with whatever
    // candidates there are.
    connection.deliver(connection.presence->sourceWaitExpired(expiry.id));
    EXPECT_EQ(connection.sent.size(), 1u);
}

TEST(HostControlPresence, AFinishedRoundEndsTheWaitOnlyWhenNothingFreshCanStillCome) {
    struct Case {
        const char* label;
        std::function<void(ScriptedConnection&)> arrange;
        bool ends;
    };
    // The same rules as for a change decide here whether to go on waiting. An observation that
    // expired ten seconds ago, from a round begun just now, ends the wait, since no other round
    // may start yet. A round a spacing old keeps it going, since the next one may.
    const Case cases[] = {
        {"a fresh observation arrived", [](auto& c) { c.discovery = observedState(c, 20, 0s); }, true},
        {"the round found nothing", [](auto& c) { c.discovery = observedState(c, -10, 0s); }, true},
        {"the discovery closed", [](auto& c) { c.discovery.closed = true; }, true},
        {"nothing left to observe", [](auto& c) { c.pendingPlans.clear(); }, true},
        {"the round still runs",
         [](auto& c) {
             c.discovery = observedState(c, marginSeconds, 0s);
             c.discovery.inFlight = true;
         },
         false},
        {"no round yet", [](auto& c) { c.discovery.plans = firstFourPlans; }, false},
        {"the plans changed meanwhile",
         [](auto& c) {
             c.discovery = observedState(c, 20, 0s);
             // The discovery answered for four plans but only three are pending now, so its fresh
             // observation does not end the wait.
             c.pendingPlans.pop_back();
         },
         false},
        {"the last round is a spacing old",
         [](auto& c) { c.discovery = observedState(c, marginSeconds, roundSpacing); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection connection(true);
        connection.advance(1h);
        connection.deliver(connection.presence->changed());
        ASSERT_EQ(connection.waits.size(), 1u);
        // Arranged only after the wait has begun, so the states describe what the round left
        // behind.
        c.arrange(connection);
        // The argument is false in every case, even where a fresh observation arrived: during a
        // wait the discovery's state decides, not this flag.
        connection.deliver(connection.presence->sourcesFinished(false));
        EXPECT_EQ(connection.sent.size(), c.ends ? 1u : 0u);
        // A wait that ends early must be cancelled, or its expiry would still be queued later.
        EXPECT_EQ(connection.waits[0].isCancelled(), c.ends);
        // A wait that goes on still ends by its limit; one that ended reports nothing.
        connection.advance(HostControlTimings::sourceWaitLimit);
        EXPECT_EQ(connection.queued.size(), c.ends ? 0u : 1u);
    }
}

TEST(HostControlPresence, AFinishedRoundOutsideAWaitSendsWhenObservationsExist) {
    struct Case {
        const char* label;
        bool observed;
        std::size_t expectedSent;
    };
    const Case cases[] = {{"observations", true, 1}, {"none", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection connection(true);
        // With no wait under way the flag alone decides, as the scripted discovery is empty in
        // both cases. A change in this state would begin a wait, a finished round does not.
        connection.deliver(connection.presence->sourcesFinished(c.observed));
        EXPECT_EQ(connection.sent.size(), c.expectedSent);
        EXPECT_TRUE(connection.waits.empty());
    }
}

}  // namespace
}  // namespace vantely
