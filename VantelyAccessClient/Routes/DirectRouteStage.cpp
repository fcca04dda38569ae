/*
 * Makes one direct connection to a host: it resolves an offer, acquires a path lease, races the
 * candidates through dial and handshake, and keeps the first to finish. Mutable state sits in
 * State behind one lock; decisions are made under it, while streams are closed and tasks cancelled
 * after leaving it. start() spawns run(), whose race calls attemptCandidate() for each candidate,
 * and promote() picks the winner. Callers, the expiry timer and the path policy's callback end the
 * stage through take(). stream() may be handed out early, but it carries bytes only while a winner
 * is held.
 */
#include "VantelyAccessClient/Routes/DirectRouteStage.hpp"

#include <atomic>
#include <exception>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"

namespace vantely {

namespace asio = runtime::asio;
using End = RouteAttemptDiagnostics::End;

namespace {

[[noreturn]] void throwStageClosed() { throw PeerTLSFailure(PeerTLSError::closed); }

void throwIfStageCancelled(const runtime::CancellationToken& token) {
    if (token.isCancelled()) runtime::throwTaskCancellation();
}

/// Waits for the run's end even when the waiter is cancelled meanwhile: the
/// waiter's cancellation has already made the task end soon (it closed what
/// the task waits on), and nothing the task holds may outlive the wait.
template <class T>
asio::awaitable<void> awaitRunEnd(const runtime::Task<T>& task, const runtime::CancellationToken& token) {
    try {
        co_await task.join();
        co_return;
    } catch (...) {
        if (!runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    // The waiter is already cancelled, so asio would throw again at the next co_await. Throwing is
    // switched off for the second join and then restored. The cancellation is not raised again
    // here, so the caller has to check its token.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await task.join();
    co_await asio::this_coro::throw_if_cancelled(throwing);
}

}  // namespace

template <class Identity>
struct DirectRouteStage<Identity>::State {
    // Final once set: take() leaves a fresh state behind with this flag on.
    bool closed = false;
    // A winner was promoted. From then on the timer cannot close the stage and no other candidate
    // can register or win.
    bool ready = false;
    bool started = false;
    // Survives the reset in take(), so failures that follow from the closing can still be reported
    // as a timeout.
    bool expired = false;
    std::optional<DirectPathLease> path;
    std::optional<Candidate> current;
    /// Prepared candidates still handshaking, by attempt id.
    std::map<UUID, Candidate> candidates;
    // Kept so that closing can cancel the run; start() empties it once the run has ended.
    runtime::Task<Result> work;

    /// Releases what a closing path took, outside the lock, in this order.
    void release() {
        work.cancel();
        if (current) current->stream.close();
        for (auto& [id, candidate] : candidates) candidate.stream.close();
        if (path) path->close();
    }
};

/// One candidate's attempt: what it was given and what it holds.
template <class Identity>
struct DirectRouteStage<Identity>::Offer {
    DirectPathLease lease;
    HostPresence presence;
    std::uint64_t sequence = 0;
    runtime::ContinuousInstant deadline;
};

template <class Identity>
std::shared_ptr<DirectRouteStage<Identity>> DirectRouteStage<Identity>::create(Dependencies dependencies) {
    // The stage has to be owned by a shared_ptr, because start(), stream() and attempt() call
    // shared_from_this(), which throws without an owner.
    return std::shared_ptr<DirectRouteStage>(new DirectRouteStage(std::move(dependencies)));
}

template <class Identity>
DirectRouteStage<Identity>::DirectRouteStage(Dependencies dependencies)
    : state_(std::make_unique<runtime::LockedState<State>>()), dependencies_(std::move(dependencies)) {}

template <class Identity>
DirectRouteStage<Identity>::~DirectRouteStage() {
    // Closures from stream() and attempt() own the stage, so this runs only after they are gone,
    // and it releases what is still held.
    close();
}

template <class Identity>
void DirectRouteStage<Identity>::close() {
    if (auto taken = take(false)) taken->release();
}

// Moves the whole state out under the lock and leaves an empty, closed one, so exactly one caller
// gets the contents to release and later calls get nothing. An expiring call also gets nothing
// once a winner exists.
template <class Identity>
std::optional<typename DirectRouteStage<Identity>::State> DirectRouteStage<Identity>::take(bool expiring) {
    return state_->withLock([&](State& state) -> std::optional<State> {
        if (state.closed || (expiring && state.ready)) return std::nullopt;
        std::optional<State> taken(std::move(state));
        state = State{};
        state.closed = true;
        state.expired = taken->expired || expiring;
        return taken;
    });
}

template <class Identity>
asio::awaitable<typename DirectRouteStage<Identity>::Result> DirectRouteStage<Identity>::start() {
    auto self = this->shared_from_this();
    // Only the first call gets through; a second one throws closed, even after a successful first.
    const bool starting = state_->withLock([](State& state) {
        if (state.closed || state.started) return false;
        state.started = true;
        return true;
    });
    if (!starting) throwStageClosed();
    auto executor = co_await asio::this_coro::executor;
    auto work = runtime::spawn(executor, [self]() { return self->run(); });
    // A close() between the spawn and this point found no task to cancel. In that case the task is
    // cancelled here, or it would run on for a closed stage.
    const bool stored = state_->withLock([&](State& state) {
        if (state.closed) return false;
        state.work = work;
        return true;
    });
    if (!stored) {
        work.cancel();
        throwStageClosed();
    }
    auto token = co_await runtime::currentCancellation();
    // Cancelling the caller closes the whole stage, which also cancels the spawned run and closes
    // its streams and lease.
    auto closeOnCancel = token.onCancel([self] { self->close(); });
    co_await awaitRunEnd(work, token);
    // Dropped before the result is handed over, so a later cancellation of the caller's task does
    // not close the stage through this callback.
    closeOnCancel.reset();
    state_->withLock([](State& state) { state.work = {}; });
    Result result = co_await work.value();
    throwIfStageCancelled(token);
    // A close() may land after the run succeeded; a result without a selected stream behind it is
    // not returned.
    const bool selected = state_->withLock([](const State& state) { return !state.closed && state.current; });
    if (!selected) throwStageClosed();
    co_return result;
}

template <class Identity>
asio::awaitable<typename DirectRouteStage<Identity>::Result> DirectRouteStage<Identity>::run() {
    runtime::Task<void> expiry;
    try {
        auto token = co_await runtime::currentCancellation();
        throwIfStageCancelled(token);
        if (state_->withLock([](const State& state) { return state.closed; })) throwStageClosed();
        auto resolving = dependencies_.resolve();
        DirectRouteResolution resolution = co_await std::move(resolving);
        // The resolver returns an empty list as a normal answer, but there is nothing to dial
        // then.
        if (resolution.candidates.empty() || resolution.candidates.size() > largestCandidateCount)
            throw PeerTLSFailure(PeerTLSError::unavailable);
        // The window starts once the offer is known and includes the lease.
        const auto deadline = dependencies_.clock.now() + verificationWindow;
        auto executor = co_await asio::this_coro::executor;
        // The timer and the policy callback below hold the stage weakly, so neither keeps an
        // abandoned stage alive.
        expiry = runtime::spawn(executor, expire(this->weak_from_this(), dependencies_.clock, deadline));
        auto acquiring = dependencies_.policy.acquire([weak = this->weak_from_this()] {
            if (auto stage = weak.lock()) stage->close();
        });
        DirectPathLease lease = co_await std::move(acquiring);
        // If the stage closed during the acquire, take() never saw this lease, so it has to be
        // closed here.
        const bool held = state_->withLock([&](State& state) {
            if (state.closed) return false;
            state.path = lease;
            return true;
        });
        if (!held) {
            lease.close();
            throwStageClosed();
        }
        Offer offer{std::move(lease), std::move(resolution.presence), resolution.sequence, deadline};
        // The contenders keep references to this local offer. That works because the race awaits
        // all of them before it ends.
        auto racing = raceCandidates(offer, resolution.candidates);
        Result result = co_await std::move(racing);
        // A timer that fires just before this does no harm, as take() ignores expiry once a winner
        // is promoted.
        expiry.cancel();
        co_return result;
    } catch (...) {
        expiry.cancel();
        // Releases the lease and leftover streams after a failure; it does nothing if the stage is
        // already closed.
        close();
        throw;
    }
}

template <class Identity>
asio::awaitable<void> DirectRouteStage<Identity>::expire(std::weak_ptr<DirectRouteStage> weak, runtime::Clock clock,
                                                         runtime::ContinuousInstant deadline) {
    co_await clock.sleep(deadline - clock.now());
    if (auto stage = weak.lock()) {
        if (auto taken = stage->take(true)) taken->release();
    }
}

template <class Identity>
asio::awaitable<typename DirectRouteStage<Identity>::Result> DirectRouteStage<Identity>::raceCandidates(
    const Offer& offer, const std::vector<DirectRouteCandidate>& candidates) {
    // A contender that fails waits for the others, so the race ends with the
    // first success or, once every contender failed, with the last failure;
    // the race cancels and awaits whoever is left either way.
    auto running = std::make_shared<std::atomic<std::size_t>>(candidates.size());
    std::vector<asio::awaitable<Result>> contenders;
    for (std::size_t index = 0; index < candidates.size(); ++index)
        contenders.push_back(contend(offer, candidates[index], static_cast<std::int64_t>(index), running));
    auto token = co_await runtime::currentCancellation();
    try {
        auto racing = runtime::race(std::move(contenders));
        Result result = co_await std::move(racing);
        co_return result;
    } catch (...) {
        // Expiry is tested before cancellation because it cancels the run as well; in the other
        // order a timeout would surface as a cancellation.
        if (state_->withLock([](const State& state) { return state.expired; }))
            throw PeerTLSFailure(PeerTLSError::timedOut);
        throwIfStageCancelled(token);
        throw;
    }
}

template <class Identity>
asio::awaitable<typename DirectRouteStage<Identity>::Result> DirectRouteStage<Identity>::contend(
    const Offer& offer, DirectRouteCandidate candidate, std::int64_t index,
    std::shared_ptr<std::atomic<std::size_t>> running) {
    std::exception_ptr failure;
    try {
        auto attempting = attemptCandidate(offer, std::move(candidate), index);
        Result result = co_await std::move(attempting);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    auto token = co_await runtime::currentCancellation();
    // With three candidates the count goes from 3 to 2 and 1 while the first two failures wait;
    // the third brings it to 0 and ends the race with its own error. A cancelled contender does
    // not wait.
    if (--*running == 0 || token.isCancelled()) std::rethrow_exception(failure);
    // Nothing completes this local value, so the wait lasts until the race cancels this contender.
    runtime::Completion<> outlasted;
    co_await outlasted.wait();
    std::rethrow_exception(failure);
}

template <class Identity>
asio::awaitable<typename DirectRouteStage<Identity>::Result> DirectRouteStage<Identity>::attemptCandidate(
    const Offer& offer, DirectRouteCandidate candidate, std::int64_t index) {
    auto span = RouteAttemptSpan::begin(RouteAttemptDiagnostics::Transport::mappedTCP, index, dependencies_.record,
                                        dependencies_.clock.now);
    const UUID id = UUID::random();
    auto token = co_await runtime::currentCancellation();
    // Set exactly while this attempt owes the budget a release. If admit() throws it stays empty
    // and nothing is released.
    std::optional<UUID> ticket;
    std::exception_ptr failure;
    try {
        throwIfStageCancelled(token);
        // Two time scales apply: the verification window uses the stage's clock, the presence
        // expiry uses now() in the units of expiresAt. Both ends are exclusive. Checking before
        // admit() keeps a stale attempt from using the budget.
        if (!offer.lease.isCurrent() || !(dependencies_.clock.now() < offer.deadline) ||
            !(dependencies_.now() < offer.presence.expiresAt) ||
            state_->withLock([](const State& state) { return state.closed || state.ready; }))
            throwStageClosed();
        const UUID admitted = dependencies_.budget->admit(dependencies_.route);
        ticket = admitted;
        auto dialling = offer.lease.dial(candidate);
        DirectDial dial = co_await std::move(dialling);
        throwIfStageCancelled(token);
        Candidate entry = dependencies_.prepare(dial);
        // Registering under the lock lets a close() during the handshake close this stream. If the
        // stage closed or another candidate won during the dial, the entry is not registered and
        // must be closed here.
        const bool kept = state_->withLock([&](State& state) {
            if (state.closed || state.ready) return false;
            state.candidates.emplace(id, entry);
            return true;
        });
        if (!kept) {
            entry.stream.close();
            throwStageClosed();
        }
        auto handshaking = entry.handshake();
        Identity identity = co_await std::move(handshaking);
        throwIfStageCancelled(token);
        auto losers = promote(offer, id, entry);
        if (!losers) throwStageClosed();
        for (Candidate& loser : *losers) loser.stream.close();
        // Cleared before the release, so that a failure in the steps below does not release the
        // same ticket twice.
        ticket.reset();
        dependencies_.budget->release(admitted);
        throwIfStageCancelled(token);
        // The stage may have closed since the promotion, which took the winning stream along; the
        // attempt then counts as failed.
        if (!state_->withLock([](const State& state) { return !state.closed && state.current; })) throwStageClosed();
        span.finish(End::selected);
        DirectRouteEvidence evidence{std::move(candidate), offer.presence.leaseID, offer.sequence,
                                     dependencies_.clock.now()};
        co_return Result{std::move(identity), InternetRouteSelection{InternetRouteSelection::DirectInternet{evidence}}};
    } catch (...) {
        failure = std::current_exception();
    }
    // Whoever removes an entry from the state closes its stream. If promote() or take() already
    // removed this one, nothing is found and it is not closed again here.
    auto unfinished = state_->withLock([&](State& state) {
        auto node = state.candidates.extract(id);
        return node ? std::optional<Candidate>(std::move(node.mapped())) : std::nullopt;
    });
    if (unfinished) unfinished->stream.close();
    if (ticket) dependencies_.budget->release(*ticket);
    // The order matters: expiry also closes the stage, and a won race also cancels its losers, so
    // the more specific cause is tested first. Without either, a closed stage or a cancelled token
    // counts as cancelled.
    const End end = state_->withLock([&](const State& state) {
        if (state.expired) return End::timedOut;
        if (state.ready) return End::superseded;
        if (state.closed || token.isCancelled()) return End::cancelled;
        return End::failed;
    });
    // The record shows a timeout, while the original error is rethrown; raceCandidates() turns it
    // into timedOut for the caller.
    span.finish(end, end == End::timedOut ? std::make_exception_ptr(PeerTLSFailure(PeerTLSError::timedOut)) : failure);
    std::rethrow_exception(failure);
}

template <class Identity>
std::optional<std::vector<typename DirectRouteStage<Identity>::Candidate>> DirectRouteStage<Identity>::promote(
    const Offer& offer, const UUID& id, const Candidate& entry) {
    // Checked and promoted in one critical section, so of two handshakes that
    // end together exactly one wins, and only while lease and presence hold.
    return state_->withLock([&](State& state) -> std::optional<std::vector<Candidate>> {
        // Time has passed since the check before the dial, so lease, window and presence are
        // tested again. An empty optional means not promoted, an empty vector means promoted
        // without rivals.
        if (state.closed || state.ready || !offer.lease.isCurrent() ||
            !(dependencies_.clock.now() < offer.deadline) || !(dependencies_.now() < offer.presence.expiresAt))
            return std::nullopt;
        state.ready = true;
        state.current = entry;
        std::vector<Candidate> losers;
        // The losers are handed back for the caller to close outside the lock. The winner's map
        // entry can go, since current holds a copy.
        for (auto& [candidateID, candidate] : state.candidates)
            if (candidateID != id) losers.push_back(std::move(candidate));
        state.candidates.clear();
        return losers;
    });
}

template <class Identity>
std::optional<typename DirectRouteStage<Identity>::Candidate> DirectRouteStage<Identity>::selected() const {
    // Returns a copy, so the lock is not held while the caller awaits the stream.
    return state_->withLock([](const State& state) -> std::optional<Candidate> {
        if (state.closed) return std::nullopt;
        return state.current;
    });
}

// Each closure owns the stage and looks up the winner on every call, so the stream can exist
// before start() and fails with closed once the stage is closed.
template <class Identity>
GatewayByteStream DirectRouteStage<Identity>::stream() {
    auto self = this->shared_from_this();
    GatewayByteStream stream;
    stream.receive = [self](std::size_t maximumLength) -> asio::awaitable<std::optional<Bytes>> {
        auto current = self->selected();
        if (!current) throwStageClosed();
        auto received = co_await current->stream.receiveChunk(maximumLength);
        co_return received;
    };
    stream.send = [self](Bytes bytes, GatewayWritePermit permit) -> asio::awaitable<void> {
        auto current = self->selected();
        if (!current) throwStageClosed();
        co_await current->stream.sendChunk(std::move(bytes), std::move(permit));
    };
    stream.close = [self] { self->close(); };
    stream.setAuthorizationDeadline = [self](runtime::ContinuousInstant deadline) {
        auto current = self->selected();
        // Without a winner there is no stream to take the deadline, so the stage is closed
        // instead.
        if (!current) return self->close();
        if (current->stream.setAuthorizationDeadline) current->stream.setAuthorizationDeadline(deadline);
    };
    stream.connectionPath = [self]() -> std::optional<GatewayConnectionPath> {
        auto current = self->selected();
        // The winner's stream may leave this function unset, and calling an empty std::function
        // would throw.
        if (!current || !current->stream.connectionPath) return std::nullopt;
        return current->stream.connectionPath();
    };
    stream.transportSnapshot = [self]() -> std::optional<GatewayTransportBufferSnapshot> {
        auto current = self->selected();
        if (!current || !current->stream.transportSnapshot) return std::nullopt;
        return current->stream.transportSnapshot();
    };
    return stream;
}

template <class Identity>
RouteAttempt<Identity> DirectRouteStage<Identity>::attempt() {
    auto self = this->shared_from_this();
    RouteAttempt<Identity> attempt;
    // Stream and start function share this one stage, so closing the stream also ends a start() in
    // progress.
    attempt.stream = stream();
    attempt.transport = RouteAttemptDiagnostics::Transport::mappedTCP;
    attempt.start = [self]() { return self->start(); };
    return attempt;
}

// The member templates are defined in this source file, so another identity type needs its own
// line here or it will not link.
template class DirectRouteStage<GatewayPeerIdentity>;
template class DirectRouteStage<TemporaryGatewayPeerIdentity>;

}  // namespace vantely
