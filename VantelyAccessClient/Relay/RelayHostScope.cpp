/*
 * Sets up the scope's callbacks and shared state, takes in changes to the published routes, and
 * tears everything down. Mutable state sits behind the state lock, while reports to the owner go
 * out under the separate recursive event lock, which is taken first where both are needed.
 * Teardown swaps the whole state for an empty one marked closed, so a coroutine that looks
 * afterwards finds no lease, control connection or tunnel.
 */
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayHostScopePrivate.hpp"
#include "VantelyAccessClient/Relay/RelaySessionCancel.hpp"
#include "VantelyAccessClient/Transport/ReconnectBackoff.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// The listener's stream-carrier handler: the scope, while it exists, takes the connection.
asio::awaitable<void> handOverCarrier(std::weak_ptr<RelayHostScope> weak,
                                      std::shared_ptr<PeerTLSConnection> connection) {
    // The reference stays in this coroutine's frame, so the scope cannot be destroyed while
    // acceptTCPCarrier() is still working on it.
    auto scope = weak.lock();
    if (!scope) throw PeerTLSFailure(PeerTLSError::closed);
    auto accepting = scope->acceptTCPCarrier(std::move(connection));
    co_await std::move(accepting);
}

// Compares whole candidates; mappingDiagnostics() counts a candidate not found here as one that
// came from an observed address.
bool isExplicit(const DirectRouteCandidate& candidate, const DirectRoutePublication& publication) {
    return std::find(publication.explicitCandidates.begin(), publication.explicitCandidates.end(), candidate) !=
           publication.explicitCandidates.end();
}

template <class Callback>
Callback orNothing(Callback callback) {
    if (callback) return callback;
    return [](auto&&...) {};
}

}  // namespace

RelayHostScopeOptions::RelayHostScopeOptions() : jitter(drawReconnectJitter) {}

std::shared_ptr<RelayHostScope> RelayHostScope::create(Parts parts, RelayHostScopeOptions options) {
    // Membership is the owner's decision alone: a scope that would admit any
    // controller the service forwards is a programming error.
    if (!parts.verify) throw std::invalid_argument("a relay host scope needs the owner's offer check");
    if (!parts.route || !parts.port || !parts.now)
        throw std::invalid_argument("a relay host scope needs its route, port and clock");
    // The constructor is private, which rules out std::make_shared. Shared ownership is required,
    // because the scope's jobs and handlers reach it through weak_from_this().
    return std::shared_ptr<RelayHostScope>(new RelayHostScope(std::move(parts), std::move(options)));
}

// Both members are const, so their defaults are filled in before they are stored. parts_ is
// declared before options_ and is therefore ready when the control options take their wall clock
// from it.
RelayHostScope::RelayHostScope(Parts parts, RelayHostScopeOptions options)
    : parts_([&] {
          parts.onFailure = orNothing(std::move(parts.onFailure));
          parts.availability = orNothing(std::move(parts.availability));
          parts.tunnelObservation = orNothing(std::move(parts.tunnelObservation));
          parts.pathObservation = orNothing(std::move(parts.pathObservation));
          if (!parts.testPolicy) parts.testPolicy = [policy = parts.transport.testPolicy] { return policy; };
          return std::move(parts);
      }()),
      options_([&] {
          options.control.wallSeconds = parts_.now;
          if (!options.jitter) options.jitter = drawReconnectJitter;
          return std::move(options);
      }()),
      state_(std::make_unique<runtime::LockedState<State>>()) {}

// Weak references no longer lock at this point, so close() has to work from the members alone and
// must not need weak_from_this().
RelayHostScope::~RelayHostScope() { close(); }

// The capture is weak so that the listener does not keep the scope alive, since releasing the last
// reference is one way of closing it.
void RelayHostScope::attach(PeerTLSListener& listener) {
    listener.setCarrier([weak = weak_from_this()](std::shared_ptr<PeerTLSConnection> connection) {
        return handOverCarrier(weak, std::move(connection));
    });
}

void RelayHostScope::close() {
    std::lock_guard events(events_);
    // The first caller takes the old state away with it and later callers get nothing, which makes
    // close() idempotent. What was taken is then shut down outside the state lock, because
    // runTunnel() and the connection's callbacks take that lock themselves.
    auto taken = state_->withLock([](State& state) -> std::optional<State> {
        if (state.closed) return std::nullopt;
        State closed;
        closed.closed = true;
        return std::exchange(state, std::move(closed));
    });
    if (!taken) return;
    parts_.availability(RelayHostAvailability::inactive);
    if (taken->control) taken->control->close();
    taken->job.cancel();
    for (auto& [sessionID, owned] : taken->tunnels) {
        // The task may still be empty if enterTunnel() has entered the tunnel but not yet recorded
        // its task. enterTunnel() then finds the scope closed and cancels the task itself.
        owned.task.cancel();
        owned.tunnel->close();
    }
    // Best effort, and independent of the scope, which may be going away: the lease expires at the service anyway.
    if (const auto& lease = taken->leaseToWithdraw)
        sendSignedOnce(executor(), lease->route, RendezvousRequest::Withdraw{lease->leaseID}, parts_.signer,
                       parts_.transport.send, parts_.now);
}

// The test and the call share one hold of the event lock. Without it, another thread's close()
// could come between them and `inactive` would no longer be the last report.
void RelayHostScope::report(RelayHostAvailability availability) {
    std::lock_guard events(events_);
    if (!isClosed()) parts_.availability(availability);
}

bool RelayHostScope::isClosed() const {
    return state_->withLock([](const State& state) { return state.closed; });
}

// The event lock is held from the first test to onFailure, so no other thread can close the scope
// in between. Only the callback, running on this thread, can do that, hence the second test.
void RelayHostScope::failPermanently() {
    std::lock_guard events(events_);
    if (isClosed()) return;
    parts_.availability(RelayHostAvailability::unavailable);
    // The report may itself have closed the scope; onFailure belongs to the failure's own close.
    if (isClosed()) return;
    close();
    parts_.onFailure();
}

TransportTestPolicy RelayHostScope::testPolicy() const { return parts_.testPolicy(); }

asio::any_io_executor RelayHostScope::executor() const { return options_.control.executor; }

// Each control connection asks with the lease it was opened under. One that has been replaced, or
// whose lease was cleared, gets nothing and so advertises no routes.
std::optional<DirectRoutePublication> RelayHostScope::publicationForLease(const UUID& leaseID) const {
    if (!testPolicy().directTCP) return std::nullopt;
    return state_->withLock([&](const State& state) -> std::optional<DirectRoutePublication> {
        if (state.closed || state.leaseID != leaseID) return std::nullopt;
        return state.publication;
    });
}

void RelayHostScope::updatePublication(std::vector<DirectRouteCandidate> explicitCandidates,
                                       std::vector<std::uint16_t> mappedTCPPorts) {
    DirectRoutePublication next(std::move(explicitCandidates), std::move(mappedTCPPorts));
    // Null means there is nobody to tell: the scope is closed, nothing changed, or no connection
    // is current. In the last case the stored publication is still read when the next connection
    // asks for candidates.
    auto control = state_->withLock([&](State& state) -> std::shared_ptr<HostControlConnection> {
        if (state.closed || next == state.publication) return nullptr;
        state.publication = std::move(next);
        return state.control;
    });
    // A full event buffer closes the connection itself; the job then re-opens it.
    if (control) control->signalChanged();
}

runtime::asio::awaitable<void> RelayHostScope::awaitPresence() {
    // The local copy keeps the connection alive through the wait, even if the scope drops it
    // meanwhile.
    auto control = state_->withLock([](const State& state) { return state.closed ? nullptr : state.control; });
    if (!control) throw PeerTLSFailure(PeerTLSError::closed);
    auto presence = control->present();
    co_await std::move(presence);
}

NetworkBenchmarkMappingDiagnostics RelayHostScope::mappingDiagnostics() const {
    const bool directTCP = testPolicy().directTCP;
    // One hold of the lock gives a matching pair. The connection is asked outside it, because the
    // candidate callback from openControl() takes the state lock itself.
    auto [control, publication] = state_->withLock([](const State& state) {
        return std::pair{state.control, state.publication};
    });
    std::vector<DirectRouteCandidate> candidates;
    if (directTCP && control) candidates = control->currentCandidates();
    NetworkBenchmarkMappingDiagnostics diagnostics;
    diagnostics.state = candidates.empty() ? NetworkBenchmarkMappingDiagnostics::State::noEligibleEndpoint
                                           : NetworkBenchmarkMappingDiagnostics::State::advertised;
    diagnostics.mappedPortCount = static_cast<std::int64_t>(publication.mappedTCPPorts.size());
    diagnostics.candidateCount = static_cast<std::int64_t>(candidates.size());
    diagnostics.observedAddressAvailable = control && control->hasObservedAddress();
    // With explicit candidate A, a list of A and B gives true because of B. A alone gives false,
    // and so does an empty list.
    diagnostics.usesObservedAddress = std::any_of(candidates.begin(), candidates.end(),
                                                  [&published = publication](const DirectRouteCandidate& candidate) {
                                                      return !isExplicit(candidate, published);
                                                  });
    if (control) diagnostics.sourceObservations = control->sourceObservationDiagnostics();
    return diagnostics;
}

}  // namespace vantely
