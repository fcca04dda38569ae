/*
 * Opens the host's control connections one after another and keeps the host registered until the
 * scope closes or a failure is final. start() opens the first connection and spawns runControl(),
 * which runs it, waits out a back-off when it ends, and opens the next through openControl() under
 * a new lease. Offers travel from the running connection through offerArrived() to accept(). The
 * scope can close during any await, so the code checks for that again before it stores or reports
 * something.
 */
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"

#include <exception>
#include <utility>
#include <variant>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Relay/RelayHostControlBackoff.hpp"
#include "VantelyAccessClient/Relay/RelayHostScopePrivate.hpp"
#include "VantelyAccessClient/Routes/DirectSourceDiscovery.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

void recordFailure(AccessDiagnosticEvent::Stage stage, const std::exception_ptr& error) {
    AccessDiagnostics::record(
        AccessDiagnosticEvent::make(UUID::random(), stage, AccessDiagnosticEvent::Outcome::failed, error));
}

}  // namespace

asio::awaitable<void> RelayHostScope::start() {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // Cancelling the caller closes the scope directly, and with it a control connection that
    // openControl() has stored but is still starting. The weak capture keeps the registration from
    // prolonging the scope's life.
    auto closeOnCancel = token.onCancel([weak = weak_from_this()] {
        if (auto scope = weak.lock()) scope->close();
    });
    std::exception_ptr failure;
    try {
        co_await startSequence();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // This has to come before close(), after which report() stays silent. A cancelled caller is
    // not a failed start, so it gets no `unavailable`.
    if (!token.isCancelled()) report(RelayHostAvailability::unavailable);
    close();
    std::rethrow_exception(failure);
}

asio::awaitable<void> RelayHostScope::startSequence() {
    co_await runtime::throwIfCancelled();
    // Testing and setting `started` in one hold of the lock lets a single caller through. A second
    // call is refused here, and start() then closes the scope as it does for any failure.
    const bool refused = state_->withLock([](State& state) {
        if (state.closed || state.started) return true;
        state.started = true;
        return false;
    });
    if (refused || !parts_.port()) throw PeerTLSFailure(PeerTLSError::closed);
    report(RelayHostAvailability::connecting);
    AccessRoute route = co_await parts_.route();
    Control first = co_await openControl(route);
    auto job = runtime::spawn(executor(), runControl(weak_from_this(), first, route));
    // close() may have run since openControl() returned, when there was no job yet for it to
    // cancel. In that case the task and its connection are ended by hand below.
    const bool stored = state_->withLock([&](State& state) {
        if (state.closed) return false;
        state.job = job;
        return true;
    });
    if (stored) co_return;
    job.cancel();
    first.connection->close();
    throw PeerTLSFailure(PeerTLSError::closed);
}

asio::awaitable<RelayHostScope::Control> RelayHostScope::openControl(AccessRoute route) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    if (token.isCancelled()) runtime::throwTaskCancellation();
    if (isClosed() || !parts_.port()) throw PeerTLSFailure(PeerTLSError::closed);
    // A new lease for each connection lets publicationForLease() and enterTunnel() tell the
    // current connection from the ones before it.
    const UUID leaseID = UUID::random();
    PairingDevice device = co_await parts_.signer.identity();

    // A temporary host names the session it still carries, so the service can keep it across the new lease.
    std::optional<UUID> activeSessionID;
    if (std::holds_alternative<AccessRoute::Temporary>(route.value))
        activeSessionID = state_->withLock([](const State& state) -> std::optional<UUID> {
            for (const auto& [sessionID, owned] : state.tunnels)
                if (owned.tunnel->allocation().carrierVersion == 1) return sessionID;
            return std::nullopt;
        });
    RendezvousRequest open{route,          device,       RendezvousRequest::Open{leaseID}, parts_.now(),
                           UUID::random(), std::nullopt, activeSessionID};
    SignedPairing<RendezvousRequest> signedOpen = co_await parts_.signer.sign(std::move(open));

    std::weak_ptr<RelayHostScope> weak = weak_from_this();
    // The state owns the connection and the connection owns these callbacks, so a strong capture
    // would form a cycle and the scope would never be destroyed.
    auto candidates = [weak, leaseID](const std::optional<std::string>& observed) -> std::vector<DirectRouteCandidate> {
        auto scope = weak.lock();
        auto publication = scope ? scope->publicationForLease(leaseID) : std::nullopt;
        return publication ? publication->candidates(observed) : std::vector<DirectRouteCandidate>{};
    };
    auto sourcePlans = [weak, leaseID]() -> std::vector<DirectSourcePlan> {
        auto scope = weak.lock();
        auto publication = scope ? scope->publicationForLease(leaseID) : std::nullopt;
        if (!publication) return {};
        return DirectSourceDiscovery::plans(*publication, localInterfaceAddresses(0, false));
    };
    auto connection = HostControlConnection::create(parts_.transport.hostControlURLFor(route), std::move(signedOpen),
                                                    parts_.signer, std::move(sourcePlans), nullptr,
                                                    std::move(candidates), options_.control);
    // The connection is stored before it starts, so that close() can reach it and withdraw its
    // lease while registration is pending. The two lease fields differ in lifetime: leaseID is
    // cleared when the connection ends, while leaseToWithdraw stays until the next lease replaces
    // it.
    const bool stored = state_->withLock([&](State& state) {
        if (state.closed) return false;
        state.leaseToWithdraw = State::Lease{route, leaseID};
        state.leaseID = leaseID;
        state.control = connection;
        return true;
    });
    if (!stored) {
        connection->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    }

    AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::relayControl, options_.clock);
    std::exception_ptr failure;
    try {
        co_await connection->start();
    } catch (...) {
        failure = std::current_exception();
    }
    span.finish(failure);
    if (failure) {
        // The withdrawal stays: the lease may have reached the service.
        state_->withLock([&](State& state) {
            // close() may already have emptied the state, so only an entry that is still this
            // connection is cleared.
            if (state.control != connection) return;
            state.control.reset();
            state.leaseID.reset();
        });
        connection->close();
        std::rethrow_exception(failure);
    }
    // Registration can succeed just as the scope closes or the caller is cancelled. Closing the
    // connection here keeps `standingBy` from being reported for it.
    if (isClosed() || token.isCancelled()) {
        connection->close();
        throw PeerTLSFailure(PeerTLSError::closed);
    }
    report(RelayHostAvailability::standingBy);
    co_return Control{connection, leaseID};
}

asio::awaitable<void> RelayHostScope::runControl(std::weak_ptr<RelayHostScope> weak, Control first,
                                                 AccessRoute route) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // A copy, so that the clock and the jitter stay usable while the job holds no reference to the
    // scope.
    RelayHostScopeOptions options;
    if (auto scope = weak.lock()) options = scope->options_;
    std::optional<Control> current = std::move(first);
    RelayHostControlBackoff backoff;
    for (;;) {
        if (token.isCancelled()) co_return;
        std::exception_ptr failure;
        if (!current) {
            // This reference lasts through openControl(), which works on the scope's members, and
            // ends with the block, so the connection then runs without keeping the scope alive.
            auto scope = weak.lock();
            if (!scope) co_return;
            try {
                Control opened = co_await scope->openControl(route);
                current = std::move(opened);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (current) {
            const runtime::ContinuousInstant began = options.clock.now();
            try {
                // The lease is captured by value, so an offer is checked against the lease that
                // delivered it, even if another has become current since.
                auto onOffer = [weak, route, leaseID = current->leaseID](RelayAllocation offer) {
                    return offerArrived(weak, route, leaseID, std::move(offer));
                };
                co_await current->connection->run(std::move(onOffer));
                // A run that returns normally is treated as a closed connection and goes through
                // the same retry decision as an error.
                failure = peerTLSClosed();
            } catch (...) {
                failure = std::current_exception();
            }
            // Only a connection that was opened reports its uptime: one begun at 100 s and ended
            // at 130 s passes 30 s. A failed opening skips this and goes straight to the next
            // delay.
            backoff.connectionEnded(options.clock.now() - began);
        }

        auto scope = weak.lock();
        // This comes before recording, so a deliberate close is neither logged as a failure nor
        // passed on to onFailure.
        if (token.isCancelled() || !scope || scope->isClosed()) co_return;
        recordFailure(AccessDiagnosticEvent::Stage::relayControl, failure);
        // The service ending a lease, by a closing handshake or by going away
        // (a restart, a crash), ends the lease, not the host's standing.
        if (!shouldRetryServiceConnection(failure)) {
            scope->failPermanently();
            co_return;
        }
        if (current) {
            // With these cleared, awaitPresence() throws during the back-off instead of waiting on
            // a dead connection, and enterTunnel() refuses offers still in progress for the old
            // lease.
            scope->state_->withLock([&](State& state) {
                if (state.control != current->connection) return;
                state.control.reset();
                state.leaseID.reset();
            });
            current->connection->close();
            current.reset();
        }
        scope->report(RelayHostAvailability::connecting);
        const auto delay = backoff.nextDelay(options.jitter());
        // The sleep holds the scope weakly, like the rest of the job.
        scope.reset();
        try {
            // A sleep that throws, as a cancelled one does, ends the job without a further
            // attempt.
            co_await options.clock.sleep(delay);
        } catch (...) {
            co_return;
        }
    }
}

asio::awaitable<void> RelayHostScope::offerArrived(std::weak_ptr<RelayHostScope> weak, AccessRoute route,
                                                   UUID leaseID, RelayAllocation offer) {
    // The reference is held until accept() finishes, since that coroutine uses the scope's members
    // across its awaits.
    auto scope = weak.lock();
    if (!scope) co_return;
    // A refused offer is dropped; the control connection goes on.
    std::exception_ptr failure;
    try {
        co_await scope->accept(std::move(offer), std::move(route), leaseID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) recordFailure(AccessDiagnosticEvent::Stage::relayTunnel, failure);
}

}  // namespace vantely
