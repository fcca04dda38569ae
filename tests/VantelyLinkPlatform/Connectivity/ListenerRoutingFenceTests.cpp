/*
 * Drives a fence that turns numbered snapshots of the mapping service into the routing state of
 * one listener, and a gate that tells whether a published update is still the newest. Admitting
 * names the listener's own demands and a baseline sequence, observing feeds in a snapshot with an
 * admission verdict, and closing ends the fence for good. A changed state goes to the handler with
 * a revision that rises by one from 1, and an unchanged one is not published. The tests record
 * these updates and compare states, revisions and counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/ListenerRouteFence.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteGate.hpp"

namespace vantely {
namespace {

using FenceStatus = ListenerRoutingState::Status;
using FencePhase = ListenerMapping::Phase;

// The two own listeners share transport and port and differ in family alone. The other listener
// differs from the own IPv4 one only in its port, so a match on transport and family would wrongly
// claim it.
const Listener fenceOwnIPv4{MappingTransport::tcp, 50000, MappingFamily::ipv4};
const Listener fenceOwnIPv6{MappingTransport::tcp, 50000, MappingFamily::ipv6};
const Listener fenceOtherListener{MappingTransport::tcp, 50001, MappingFamily::ipv4};
// Candidates need a sequence above this: the same installed snapshot gives mapping at 5 and
// candidatesAvailable at 6.
constexpr std::uint64_t fenceBaseline = 5;

// Port 0 can be built too, and the fence then stays at mapping although the phase says installed.
MappingEndpoint fenceEndpoint(std::uint16_t port) {
    return MappingEndpoint{MappingProviderKind::pcp, "198.20.0.7", port, 600, std::nullopt};
}

// The identifiers are new on each call, while a snapshot names its listeners by transport, port
// and family, so the fence has to match on those three.
std::vector<MappingDemandSpec> fenceDemands() {
    return {MappingDemandSpec{UUID::random(), fenceOwnIPv4.transport, fenceOwnIPv4.port, fenceOwnIPv4.family},
            MappingDemandSpec{UUID::random(), fenceOwnIPv6.transport, fenceOwnIPv6.port, fenceOwnIPv6.family}};
}

NetworkCondition fenceEligible() { return NetworkCondition{NetworkCondition::Eligible{}}; }
NetworkCondition fenceIneligible(IneligibleReason reason) {
    return NetworkCondition{NetworkCondition::Ineligible{reason}};
}

// The instance is new and the revision is 1 in every snapshot built here, so their order can come
// only from the sequence of the observation.
MappingStateSnapshot fenceSnapshot(MappingStateSnapshot::Service service, std::optional<NetworkCondition> network,
                                   std::vector<ListenerMapping> listeners) {
    MappingStateSnapshot snapshot;
    snapshot.instance = UUID::random();
    snapshot.revision = 1;
    snapshot.service = service;
    snapshot.network = std::move(network);
    snapshot.listeners = std::move(listeners);
    return snapshot;
}

// A following service on an eligible network is the setting in which an installed mapping can
// become a candidate.
MappingStateSnapshot fenceFollowing(std::vector<ListenerMapping> listeners) {
    return fenceSnapshot(MappingStateSnapshot::Service::following, fenceEligible(), std::move(listeners));
}

ListenerMapping fenceInstalled(const Listener& listener, std::uint16_t port) {
    return {listener, FencePhase{FencePhase::Installed{fenceEndpoint(port)}}};
}
ListenerMapping fenceUnavailable(const Listener& listener, UnavailableReason reason) {
    return {listener, FencePhase{FencePhase::Unavailable{reason}}};
}
ListenerMapping fencePhase(const Listener& listener, FencePhase::Value phase) {
    return {listener, FencePhase{std::move(phase)}};
}

/// A fence over a fresh gate that records every update it hands on.
struct RecordingFence {
    std::shared_ptr<ListenerRouteGate> gate = std::make_shared<ListenerRouteGate>();
    std::shared_ptr<std::vector<ListenerRouteUpdate>> updates = std::make_shared<std::vector<ListenerRouteUpdate>>();
    // Must stay below the gate and the updates, since members are initialised in order of
    // declaration and this one reads both. The handler holds its own shared pointer to the updates
    // and so does not depend on the address of this struct.
    ListenerRouteFence fence{gate,
                             [updates = updates](const ListenerRouteUpdate& update) { updates->push_back(update); }};

    // Needs at least one published update, because back() on an empty vector is undefined; the
    // tests admit or close first.
    const ListenerRouteUpdate& last() const { return updates->back(); }
};

struct FenceObservationCase {
    std::string label;
    std::optional<MappingStateSnapshot> snapshot;
    // Three-valued: only true lets an installed mapping become a candidate, while false and not
    // yet known both leave it at mapping.
    std::optional<bool> admitted = true;
    std::uint64_t sequence = fenceBaseline + 1;
    FenceStatus status;
    // Compared in order, which has to be that of the snapshot and not that of the demands.
    std::vector<ListenerDirectCandidate> candidates;
};

// The rows also fix which cause wins. A journal fault comes before the network: journalUnavailable
// is reported even when local network access is denied. An ineligible network comes before the
// phases, so an installed mapping without a router is unavailable. A missing network condition or
// an idle service only holds the state at mapping.
std::vector<FenceObservationCase> fenceObservationCases() {
    using Service = MappingStateSnapshot::Service;
    // The external ports differ, 41000 against 50000, so a swapped order or family shows up in the
    // comparison.
    const ListenerDirectCandidate ownIPv4Candidate{fenceOwnIPv4, fenceEndpoint(41000)};
    const ListenerDirectCandidate ownIPv6Candidate{fenceOwnIPv6, fenceEndpoint(50000)};
    // Among the phases only the listener's own count. An installed one gives candidates, a fenced
    // one beside an unavailable one gives cleanupPending, and a requested one beside an
    // unavailable one stays at mapping. The state is unavailable when all own listeners in the
    // snapshot are, even if one of the demands is not listed: a conflict on IPv4 alone is enough.
    return {
        {"no snapshot", std::nullopt, true, 6, FenceStatus::serviceUnavailable, {}},
        {"installed with port 0", fenceFollowing({fenceInstalled(fenceOwnIPv4, 0)}), true, 6, FenceStatus::mapping, {}},
        {"installed, sequence equal to the baseline",
         fenceFollowing({fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         fenceBaseline,
         FenceStatus::mapping,
         {}},
        {"installed and admitted",
         fenceFollowing({fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::candidatesAvailable,
         {ownIPv4Candidate}},
        {"both sockets installed, in the snapshot's order",
         fenceFollowing({fenceInstalled(fenceOwnIPv6, 50000), fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::candidatesAvailable,
         {ownIPv6Candidate, ownIPv4Candidate}},
        {"installed, not admitted",
         fenceFollowing({fenceInstalled(fenceOwnIPv4, 41000)}),
         false,
         6,
         FenceStatus::mapping,
         {}},
        {"installed, admission not yet known",
         fenceFollowing({fenceInstalled(fenceOwnIPv4, 41000)}),
         std::nullopt,
         6,
         FenceStatus::mapping,
         {}},
        {"installed while the service is idle",
         fenceSnapshot(Service::idle, fenceEligible(), {fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::mapping,
         {}},
        {"only another listener installed",
         fenceFollowing({fenceInstalled(fenceOtherListener, 42000)}),
         true,
         6,
         FenceStatus::mapping,
         {}},
        {"own mapped beside another listener installed",
         fenceFollowing({fenceInstalled(fenceOtherListener, 42000), fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::candidatesAvailable,
         {ownIPv4Candidate}},
        {"own conflict and failed",
         fenceFollowing({fenceUnavailable(fenceOwnIPv4, UnavailableReason::conflict),
                         fenceUnavailable(fenceOwnIPv6, UnavailableReason::failed)}),
         true,
         6,
         FenceStatus::unavailable,
         {}},
        {"own unavailable beside another listener's requested",
         fenceFollowing({fenceUnavailable(fenceOwnIPv4, UnavailableReason::conflict),
                         fencePhase(fenceOtherListener, FencePhase::Requested{})}),
         true,
         6,
         FenceStatus::unavailable,
         {}},
        {"one own fenced, one unavailable",
         fenceFollowing({fencePhase(fenceOwnIPv4, FencePhase::Fenced{}),
                         fenceUnavailable(fenceOwnIPv6, UnavailableReason::failed)}),
         true,
         6,
         FenceStatus::cleanupPending,
         {}},
        {"only another listener fenced",
         fenceFollowing({fencePhase(fenceOtherListener, FencePhase::Fenced{})}),
         true,
         6,
         FenceStatus::mapping,
         {}},
        {"one own requested, one unavailable",
         fenceFollowing({fencePhase(fenceOwnIPv4, FencePhase::Requested{}),
                         fenceUnavailable(fenceOwnIPv6, UnavailableReason::conflict)}),
         true,
         6,
         FenceStatus::mapping,
         {}},
        {"own lost", fenceFollowing({fencePhase(fenceOwnIPv4, FencePhase::Lost{})}), true, 6, FenceStatus::mapping, {}},
        {"local network denied, own installed",
         fenceSnapshot(Service::following, fenceIneligible(IneligibleReason::localNetworkDenied),
                       {fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::localNetworkAccessRequired,
         {}},
        {"no router, own installed",
         fenceSnapshot(Service::following, fenceIneligible(IneligibleReason::noRouter),
                       {fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::unavailable,
         {}},
        {"no network condition, own installed",
         fenceSnapshot(Service::following, std::nullopt, {fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::mapping,
         {}},
        {"journal busy",
         fenceSnapshot(Service::journalBusy, fenceEligible(), {fenceInstalled(fenceOwnIPv4, 41000)}),
         true,
         6,
         FenceStatus::journalBusy,
         {}},
        {"journal corrupt",
         fenceSnapshot(Service::journalCorrupt, std::nullopt, {}),
         true,
         6,
         FenceStatus::journalCorrupt,
         {}},
        {"journal unavailable",
         fenceSnapshot(Service::journalUnavailable, fenceIneligible(IneligibleReason::localNetworkDenied), {}),
         true,
         6,
         FenceStatus::journalUnavailable,
         {}},
    };
}

TEST(ListenerRoutingFence, AdmittingPublishesMappingAsRevisionOne) {
    RecordingFence recording;
    recording.fence.admit(fenceDemands(), fenceBaseline);

    ASSERT_EQ(recording.updates->size(), 1u);
    EXPECT_EQ(recording.last().revision, 1u);
    EXPECT_EQ(recording.last().state, (ListenerRoutingState{FenceStatus::mapping, {}}));
    // An update carries its gate and the gate's id, so whoever receives it can ask later whether
    // it is still current.
    EXPECT_EQ(recording.last().listenerID, recording.gate->id());
    EXPECT_EQ(recording.last().gate, recording.gate);
}

TEST(ListenerRoutingFence, ObservationsGiveTheirStatusAndCandidates) {
    for (const auto& row : fenceObservationCases()) {
        SCOPED_TRACE(row.label);
        // A fresh fence for each row, because sequence and revision carry over from one
        // observation to the next.
        RecordingFence recording;
        recording.fence.admit(fenceDemands(), fenceBaseline);
        recording.fence.observe(MappingRouteObservation{row.sequence, row.snapshot}, row.admitted);

        const ListenerRoutingState expected{row.status, row.candidates};
        EXPECT_EQ(recording.last().state, expected);
        // An unchanged state publishes nothing.
        EXPECT_EQ(recording.last().revision, recording.updates->size());
        // A row that expects plain mapping equals what admitting has just published, so the count
        // stays 1; any other row adds a second update.
        const bool unchanged = expected == ListenerRoutingState{FenceStatus::mapping, {}};
        EXPECT_EQ(recording.updates->size(), unchanged ? 1u : 2u);
    }
}

TEST(ListenerRoutingFence, AnIdenticalStatePublishesNothing) {
    RecordingFence recording;
    recording.fence.admit(fenceDemands(), fenceBaseline);
    const MappingRouteObservation installed{6, fenceFollowing({fenceInstalled(fenceOwnIPv4, 41000)})};
    recording.fence.observe(installed, true);
    // The snapshot is the one already applied, but the verdict is unknown again. Admission is not
    // carried over from sequence 6, so the candidates are withdrawn as revision 3.
    recording.fence.observe(MappingRouteObservation{7, installed.snapshot}, std::nullopt);
    // Admitting again yields mapping with no candidates, which is already the state, so no fourth
    // update follows.
    recording.fence.admit(fenceDemands(), 7);

    ASSERT_EQ(recording.updates->size(), 3u);
    EXPECT_EQ(recording.updates->at(1).state.status, FenceStatus::candidatesAvailable);
    EXPECT_EQ(recording.updates->at(2).state, (ListenerRoutingState{FenceStatus::mapping, {}}));
    EXPECT_EQ(recording.updates->at(2).revision, 3u);
}

// The verdict may arrive after the snapshot it belongs to, so the newest sequence has to be
// accepted twice; were equal sequences refused, the candidates would never appear.
TEST(ListenerRoutingFence, AnOlderSequenceChangesNothingAndTheNewestMayBeAppliedAgain) {
    RecordingFence recording;
    recording.fence.admit(fenceDemands(), fenceBaseline);
    const auto installed = fenceFollowing({fenceInstalled(fenceOwnIPv4, 41000)});
    // Nothing is published, yet sequence 8 is remembered, which is what makes 7 old in the next
    // steps.
    recording.fence.observe(MappingRouteObservation{8, installed}, std::nullopt);
    ASSERT_EQ(recording.updates->size(), 1u) << "not admitted yet: no candidate";

    recording.fence.observe(MappingRouteObservation{7, installed}, true);
    // Had this been applied, the missing snapshot would have published serviceUnavailable.
    recording.fence.observe(MappingRouteObservation{7, std::nullopt}, std::nullopt);
    EXPECT_EQ(recording.updates->size(), 1u) << "older sequences are ignored, admission included";

    recording.fence.observe(MappingRouteObservation{8, installed}, true);
    ASSERT_EQ(recording.updates->size(), 2u);
    EXPECT_EQ(recording.last().state.status, FenceStatus::candidatesAvailable);
}

TEST(ListenerRoutingFence, ClosingPublishesStoppedOnceAndNothingAfterwards) {
    RecordingFence recording;
    recording.fence.admit(fenceDemands(), fenceBaseline);
    recording.fence.observe(MappingRouteObservation{6, fenceFollowing({fenceInstalled(fenceOwnIPv4, 41000)})}, true);
    recording.fence.close();
    recording.fence.close();
    // Sequence 9 is newer than 6, so it is the closed state and not its age that stops this
    // observation.
    recording.fence.observe(MappingRouteObservation{9, std::nullopt}, std::nullopt);
    recording.fence.admit(fenceDemands(), 9);

    // Mapping, candidates and stopped make three; the second close and the two calls after it add
    // none.
    ASSERT_EQ(recording.updates->size(), 3u);
    EXPECT_EQ(recording.last().state, (ListenerRoutingState{FenceStatus::stopped, {}}));
    EXPECT_EQ(recording.last().revision, 3u);
}

// The final state is published even if nothing was admitted, so a receiver still learns of the
// end.
TEST(ListenerRoutingFence, ClosingBeforeAnythingWasDeclaredIsRevisionOne) {
    RecordingFence recording;
    recording.fence.close();

    ASSERT_EQ(recording.updates->size(), 1u);
    EXPECT_EQ(recording.last().state.status, FenceStatus::stopped);
    EXPECT_EQ(recording.last().revision, 1u);
}

TEST(ListenerRoutingGate, RunsOnlyTheNewestUpdate) {
    RecordingFence recording;
    recording.fence.admit(fenceDemands(), fenceBaseline);
    // A missing snapshot changes mapping to serviceUnavailable, which produces the second update
    // and makes the first one stale.
    recording.fence.observe(MappingRouteObservation{6, std::nullopt}, std::nullopt);
    ASSERT_EQ(recording.updates->size(), 2u);

    int ran = 0;
    // For a stale update the action is not run and the result is false, so late work for revision
    // 1 cannot overwrite what revision 2 has set.
    EXPECT_FALSE(recording.gate->ifCurrent(recording.updates->at(0), [&] { ++ran; }));
    EXPECT_TRUE(recording.gate->ifCurrent(recording.updates->at(1), [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

// Updates carry this id as their listenerID; a shared one would mix up the updates of two
// listeners.
TEST(ListenerRoutingGate, EveryGateHasItsOwnID) { EXPECT_NE(ListenerRouteGate().id(), ListenerRouteGate().id()); }

}  // namespace
}  // namespace vantely
