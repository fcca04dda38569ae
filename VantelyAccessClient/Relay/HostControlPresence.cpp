/*
 * Decides when the host's next signed heartbeat goes out and keeps the state that decision needs.
 * Triggers lead to wantHeartbeat(), which marks a heartbeat as wanted and sends it unless one is
 * unacknowledged or a source wait is running. A heartbeat held back leaves the mark set, and a
 * later event tries again through retry(). A change may open the wait and asks for a source round;
 * the round's end or the wait's expiry then releases the heartbeat. Nothing here is locked, so
 * calls must not overlap, not even while one is suspended.
 */
#include "VantelyAccessClient/Relay/HostControlPresence.hpp"

#include <algorithm>

#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessClient/Relay/HostControlTimings.hpp"

namespace vantely {

// From 0 sent this gives 1; from 9007199254740990 it gives the largest sequence, and from that one
// it throws instead of wrapping or repeating a number.
std::uint64_t HostControlPresence::nextSequence(std::uint64_t sent) {
    require(sent < largestSequence, PairingError::capacity);
    return sent + 1;
}

HostControlPresence::HostControlPresence(Environment environment) : environment_(std::move(environment)) {}

HostControlPresence::~HostControlPresence() { sourceWaitTask_.cancel(); }

void HostControlPresence::begin() {
    if (environment_.currentCandidates().empty()) return;
    pendingHeartbeat_ = true;
    environment_.signalChanged();
}

runtime::asio::awaitable<void> HostControlPresence::changed() {
    // The wait has to start first: wantHeartbeat() then sees it and only marks the heartbeat as
    // wanted, instead of sending it without the observations.
    beginSourceWait();
    co_await wantHeartbeat();
}

runtime::asio::awaitable<void> HostControlPresence::published(const HostPresence& presence) {
    // The service echoes the exact heartbeat it recorded; anything else
    // acknowledges something this connection did not send (or no longer waits for).
    bool acknowledged = heartbeatInFlight_ && presence.leaseID == environment_.leaseID &&
                        PairingCrypto::digest(presence.request.payload) ==
                            PairingCrypto::digest(heartbeatInFlight_->payload);
    require(acknowledged, PairingError::invalidProof);
    // Both fields are cleared before retry(), which would otherwise find a heartbeat still in
    // flight and send nothing. A second `published` for the same heartbeat then finds none and is
    // refused.
    heartbeatInFlight_.reset();
    heartbeatSentAt_.reset();
    co_await retry();
}

runtime::asio::awaitable<void> HostControlPresence::sourcesFinished(bool observed) {
    const bool wanted = observed || pendingHeartbeat_;
    // Once nothing fresh can come any more, the wait is cut short and the heartbeat goes out even
    // if the round observed nothing.
    if (sourceWait_ && !awaitingObservations()) {
        endSourceWait();
        co_await wantHeartbeat();
    } else if (wanted) {
        // Sent now, or kept pending while a wait runs.
        co_await wantHeartbeat();
    } else {
        pendingHeartbeat_ = false;
    }
}

runtime::asio::awaitable<void> HostControlPresence::sourceWaitExpired(const UUID& id) {
    // A wait that ended early may still report its expiry: only the running one counts.
    if (sourceWait_ == id) {
        sourceWait_.reset();
        sourceWaitTask_ = {};
    }
    // Runs for an outdated id too; a newer wait still holds the heartbeat back inside
    // wantHeartbeat().
    co_await retry();
}

runtime::asio::awaitable<void> HostControlPresence::retry() {
    if (pendingHeartbeat_) co_await wantHeartbeat();
}

std::optional<runtime::ContinuousInstant> HostControlPresence::heartbeatInFlightSince() const {
    return heartbeatInFlight_ ? heartbeatSentAt_ : std::nullopt;
}

std::uint64_t HostControlPresence::heartbeatCount() const { return heartbeatCount_; }

void HostControlPresence::cancelSourceWait() { endSourceWait(); }

runtime::asio::awaitable<void> HostControlPresence::wantHeartbeat() {
    // Set before the check below so that a blocked request is remembered. Requests merge: two
    // changes while heartbeat 1 is unacknowledged lead to a single heartbeat 2.
    pendingHeartbeat_ = true;
    // One heartbeat unacknowledged at a time, and none while fresh sources may still arrive.
    if (heartbeatInFlight_ || sourceWait_) co_return;
    const auto sequence = nextSequence(heartbeatCount_);
    try {
        auto heartbeat = co_await signedHeartbeat(sequence);
        // The copy stays here for published() to compare digests with, as the original is moved
        // into the send. The time is taken before sending, so a slow send counts towards the wait
        // for the acknowledgement.
        heartbeatInFlight_ = heartbeat;
        heartbeatSentAt_ = environment_.clock.now();
        auto sending = environment_.sendHeartbeat(std::move(heartbeat));
        co_await std::move(sending);
    } catch (...) {
        endSourceWait();
        throw;
    }
    ++heartbeatCount_;
    // Clearing the mark this late loses no change: one that arrives during signing or sending
    // stays in the event queue until this call returns.
    pendingHeartbeat_ = false;
}

runtime::asio::awaitable<SignedPairing<RendezvousRequest>> HostControlPresence::signedHeartbeat(
    std::uint64_t sequence) const {
    const RendezvousRequest& open = environment_.request.payload;
    // The candidates are read at signing time, after any source wait, so they reflect what the
    // wait brought in.
    RendezvousRequest::Heartbeat beat{environment_.leaseID, sequence, environment_.currentCandidates()};
    RendezvousRequest heartbeat{open.route,
                                open.device,
                                std::move(beat),
                                environment_.wallSeconds(),
                                UUID::random(),
                                environment_.carriers ? std::optional<std::int64_t>(1) : std::nullopt,
                                std::nullopt};
    auto signing = environment_.signer.sign(std::move(heartbeat));
    co_return co_await std::move(signing);
}

bool HostControlPresence::awaitingObservations() const {
    const auto plans = environment_.pendingSourcePlans();
    const std::int64_t now = environment_.wallSeconds();
    const auto discovery = environment_.discovery();
    if (discovery.closed || plans.empty()) return false;

    // The discovery compares only the plans a round can observe.
    const auto observable = std::min(plans.size(), DirectSourceDiscovery::largestPlanCount);
    // Comparing the full list would never match once there are more plans than a round takes, and
    // the discovery would look outdated for good.
    if (discovery.plans != std::vector<DirectSourcePlan>(plans.begin(), plans.begin() + observable)) return true;
    // One observation that outlasts the margin is enough; one expiring exactly at the margin
    // counts as stale.
    bool fresh = std::any_of(discovery.observations.begin(), discovery.observations.end(),
                             [&](const DirectSourceObservation& observation) {
                                 return observation.expiresAt > now + HostControlTimings::freshnessMargin.count();
                             });
    if (fresh) return false;
    if (discovery.inFlight || !discovery.attempted) return true;
    // Within the spacing the discovery starts no new round, so nothing fresh can come.
    return environment_.clock.now() - *discovery.attempted >= DirectSourceDiscovery::roundSpacing;
}

void HostControlPresence::beginSourceWait() {
    // A wait already running is neither restarted nor extended, so a series of changes cannot keep
    // postponing the heartbeat.
    if (!sourceWait_ && environment_.additionalSources && awaitingObservations()) {
        UUID id = UUID::random();
        sourceWait_ = id;
        sourceWaitTask_ = environment_.startSourceWait(id);
    }
    // Asked for even when no wait starts; the round's result then arrives through
    // sourcesFinished().
    environment_.requestSourceRefresh();
}

void HostControlPresence::endSourceWait() {
    sourceWaitTask_.cancel();
    sourceWaitTask_ = {};
    sourceWait_.reset();
}

}  // namespace vantely
