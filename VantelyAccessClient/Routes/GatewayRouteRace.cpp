/*
 * Runs each route attempt as a child task and lets the first success claim the race under a lock.
 * From then on stream calls are forwarded to the claimed attempt's stream. The claim is made
 * inside the attempt's own task, and run() only collects outcomes, stops the remaining tasks and
 * decides what the caller gets. The flags and the winner's id live in one locked state, while the
 * attempt list is never changed after construction and is therefore read without the lock. Stream
 * calls look the winner up afresh each time, so a stream taken before the run begins to work once
 * there is a winner and stops at close.
 */
#include "VantelyAccessClient/Routes/GatewayRouteRace.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Routes/BoundedRouteStart.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;
using End = RouteAttemptDiagnostics::End;

namespace {

void closeStream(const GatewayByteStream& stream) {
    // Calling an empty std::function throws, so a stream without a close callback is skipped.
    if (stream.close) stream.close();
}

// Needs a non-null error, because rethrowing a null exception_ptr is undefined. A PeerTLSFailure
// with another code, or a different exception type, is no timeout.
bool isTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PeerTLSFailure& failure) {
        return failure.code() == PeerTLSError::timedOut;
    } catch (...) {
        return false;
    }
}

// A free coroutine that takes the race by value, so its frame keeps the race alive while the read
// is suspended. The member coroutine alone would hold only a bare this pointer.
template <class Identity>
asio::awaitable<std::optional<Bytes>> receiveFrom(std::shared_ptr<GatewayRouteRace<Identity>> race,
                                                  std::size_t maximumLength) {
    auto receiving = race->receive(maximumLength);
    std::optional<Bytes> chunk = co_await std::move(receiving);
    co_return chunk;
}

// Holds the race for the length of a write, as receiveFrom does for a read.
template <class Identity>
asio::awaitable<void> sendTo(std::shared_ptr<GatewayRouteRace<Identity>> race, Bytes bytes,
                             GatewayWritePermit permit) {
    auto sending = race->send(std::move(bytes), std::move(permit));
    co_await std::move(sending);
}

}  // namespace

/// How one attempt's task ended: with the identity it won, with neither
/// identity nor error when it stood down, or with its error.
template <class Identity>
struct GatewayRouteRace<Identity>::Outcome {
    // Position in the attempt list. Outcomes arrive in the order attempts end, so run() needs it
    // to file an error under the right attempt.
    std::size_t index = 0;
    std::optional<Identity> identity;
    std::exception_ptr error;
};

// The constructor is private, and run() and stream() call shared_from_this, which works only on an
// object owned by a shared_ptr.
template <class Identity>
std::shared_ptr<GatewayRouteRace<Identity>> GatewayRouteRace<Identity>::create(
    std::vector<RouteAttempt<Identity>> attempts, std::function<void(const InternetRouteSelection&)> onSelection,
    std::function<void()> onClose, Options options) {
    return std::shared_ptr<GatewayRouteRace>(
        new GatewayRouteRace(std::move(attempts), std::move(onSelection), std::move(onClose), std::move(options)));
}

template <class Identity>
GatewayRouteRace<Identity>::GatewayRouteRace(std::vector<RouteAttempt<Identity>> attempts,
                                             std::function<void(const InternetRouteSelection&)> onSelection,
                                             std::function<void()> onClose, Options options)
    : attempts_(std::move(attempts)),
      onSelection_(std::move(onSelection)),
      onClose_(std::move(onClose)),
      options_(std::move(options)) {
    // Options may arrive with an empty clock, and the spans and delays below use it without a
    // further check.
    if (!options_.clock.now) options_.clock = runtime::Clock::continuous();
}

template <class Identity>
GatewayRouteRace<Identity>::~GatewayRouteRace() {
    // No owner is left at this point, so close() must not use shared_from_this.
    close();
}

template <class Identity>
asio::awaitable<Identity> GatewayRouteRace<Identity>::run() {
    auto self = this->shared_from_this();
    std::optional<runtime::CancellationToken> caller;
    std::exception_ptr error;
    // Whatever ends the run without a winner it can hand over closes the race.
    try {
        caller = co_await runtime::currentCancellation();
        if (caller->isCancelled()) runtime::throwTaskCancellation();
        // Test and set share one lock, so of two concurrent calls only one can start the attempts.
        const bool refused = state_.withLock([](State& state) {
            if (state.closed || state.started) return true;
            state.started = true;
            return false;
        });
        if (refused) throw PeerTLSFailure(PeerTLSError::closed);

        // Every attempt runs as a child task; each reports its one outcome here.
        runtime::AsyncStream<Outcome> outcomes;
        auto executor = co_await asio::this_coro::executor;
        std::vector<runtime::Task<void>> children;
        for (std::size_t index = 0; index < attempts_.size(); ++index) {
            children.push_back(runtime::spawn(executor, [self, index, outcomes]() -> asio::awaitable<void> {
                auto attempting = self->runAttempt(index);
                Outcome outcome = co_await std::move(attempting);
                outcomes.yield(std::move(outcome));
            }));
        }
        // Registered once the list is complete, because the callback works on its own copy of it.
        auto reachChildren = caller->onCancel([children] {
            for (const auto& child : children) child.cancel();
        });

        std::optional<Identity> winner;
        // One slot per attempt. A slot stays null for an attempt that won, stood down or was not
        // heard from.
        std::vector<std::exception_ptr> failures(attempts_.size());
        std::exception_ptr interrupted;
        try {
            // Stops at the first identity or when every attempt has reported. With three attempts,
            // a failure followed by a win ends the loop after two outcomes, and the third is never
            // read.
            for (std::size_t ended = 0; ended < attempts_.size() && !winner; ++ended) {
                auto next = outcomes.next();
                std::optional<Outcome> outcome = co_await std::move(next);
                if (!outcome) break;
                if (outcome->error)
                    failures[outcome->index] = outcome->error;
                else if (outcome->identity)
                    winner = std::move(outcome->identity);
            }
        } catch (...) {
            // Kept for later, since leaving here would skip the wait for the children.
            interrupted = std::current_exception();
        }
        // The children are awaited even when this task is cancelled.
        const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
        // While this setting is on, a co_await in a cancelled coroutine throws at once, so the
        // wait for the children would never happen. The previous setting is put back afterwards.
        co_await asio::this_coro::throw_if_cancelled(false);
        auto ending = runtime::cancelAndAwaitAll(children);
        co_await std::move(ending);
        co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
        reachChildren.reset();

        // Asked before the winner is looked at, so a cancelled caller gets its cancellation even
        // if an attempt has won, and the winner's stream is closed below.
        if (caller->isCancelled()) runtime::throwTaskCancellation();
        if (interrupted) std::rethrow_exception(interrupted);
        // The order is that of the list, not of time. With errors in slots 0 and 1 and none in
        // slot 2, the error of slot 1 is thrown even if attempt 0 failed later.
        if (!winner) {
            // The failure of the attempt listed last speaks for the race.
            for (auto failure = failures.rbegin(); failure != failures.rend(); ++failure)
                if (*failure) std::rethrow_exception(*failure);
            // An empty attempt list ends here as well, because the loop above never runs.
            throw PairingFailure(PairingError::unavailable);
        }
        // close() may have come between the claim and this point, and an identity must not be
        // returned for a stream that is already closed.
        if (!winnerStream()) throw PeerTLSFailure(PeerTLSError::closed);
        co_return std::move(*winner);
    } catch (...) {
        error = std::current_exception();
        // The token is empty if fetching it was itself what failed.
        if (caller && runtime::endedByCancellation(error, *caller))
            error = std::make_exception_ptr(runtime::TaskCancelled());
    }
    close();
    std::rethrow_exception(error);
}

// Turns success, defeat and failure of the start into an Outcome, so that run() hears of each
// through the same queue.
template <class Identity>
asio::awaitable<typename GatewayRouteRace<Identity>::Outcome> GatewayRouteRace<Identity>::runAttempt(
    std::size_t index) {
    const RouteAttempt<Identity>& attempt = attempts_[index];
    auto token = co_await runtime::currentCancellation();
    // Begun before the delay, so an attempt stopped while still waiting has a span to end too.
    std::optional<RouteAttemptSpan> span;
    if (attempt.transport)
        span = RouteAttemptSpan::begin(*attempt.transport, std::nullopt, options_.record, options_.clock.now);

    std::optional<typename RouteAttempt<Identity>::Result> result;
    std::exception_ptr error;
    try {
        if (attempt.delay > runtime::Clock::duration::zero()) {
            auto sleeping = options_.clock.sleep(attempt.delay);
            co_await std::move(sleeping);
        }
        // A cancellation that did not interrupt the sleep, or came with no delay at all, must
        // still keep the attempt from dialling.
        if (token.isCancelled()) runtime::throwTaskCancellation();
        auto starting = boundedStart(attempt);
        result = co_await std::move(starting);
        // A start that succeeds after cancellation must not go on to claim the race.
        if (token.isCancelled()) runtime::throwTaskCancellation();
    } catch (...) {
        error = std::current_exception();
        // However Asio reported it, an interrupted wait is the task's cancellation.
        if (runtime::endedByCancellation(error, token)) error = std::make_exception_ptr(runtime::TaskCancelled());
    }

    if (error) {
        const bool timedOut = isTimeout(error);
        // The winner is checked first. Once A has won, B's stream is closed and its task
        // cancelled, so whatever error B then reports counts as superseded and not as cancelled or
        // failed.
        const End end = state_.withLock([&](const State& state) {
            if (state.winner && *state.winner != attempt.id) return End::superseded;
            if (state.closed || token.isCancelled()) return End::cancelled;
            return timedOut ? End::timedOut : End::failed;
        });
        if (span) span->finish(end, error);
        closeStream(attempt.stream);
        co_return Outcome{index, std::nullopt, error};
    }

    // Check and claim happen under one lock, so two attempts that finish together cannot both win.
    // The winner is known by its id, which must therefore be unique in the list.
    const bool claimed = state_.withLock([&](State& state) {
        if (state.closed || state.winner) return false;
        state.winner = attempt.id;
        return true;
    });
    // Connecting too late is no failure, so the outcome carries no error and cannot become the one
    // run() throws.
    if (!claimed) {
        if (span) {
            const bool closed = state_.withLock([](const State& state) { return state.closed; });
            span->finish(closed ? End::cancelled : End::superseded);
        }
        closeStream(attempt.stream);
        co_return Outcome{index, std::nullopt, nullptr};
    }
    if (span) span->finish(End::selected);
    // Done here at once, without waiting for run() to resume and cancel the other tasks.
    for (const auto& other : attempts_)
        if (other.id != attempt.id) closeStream(other.stream);
    // Called without the lock and after the claim, so the callback can already query the winner
    // through the race.
    if (onSelection_) onSelection_(result->second);
    co_return Outcome{index, std::move(result->first), nullptr};
}

template <class Identity>
asio::awaitable<typename RouteAttempt<Identity>::Result> GatewayRouteRace<Identity>::boundedStart(
    const RouteAttempt<Identity>& attempt) {
    auto starting = routes::boundedRouteStart<Identity>(attempt, options_.clock);
    typename RouteAttempt<Identity>::Result result = co_await std::move(starting);
    co_return result;
}

// The exchange returns the old flag, so exactly one caller goes on, and the callbacks run after
// the lock is released. Attempt tasks are not cancelled here; one that still succeeds finds the
// flag set and loses its claim. A stream's close can be called more than once, as a failed attempt
// has already closed its own.
template <class Identity>
void GatewayRouteRace<Identity>::close() {
    const bool first = state_.withLock([](State& state) { return !std::exchange(state.closed, true); });
    if (!first) return;
    // The roads' end first: a relay ends its session before its carriage's
    // own close could tell the service that the socket only went away.
    if (onClose_) onClose_();
    for (const auto& attempt : attempts_) closeStream(attempt.stream);
}

// Returns a copy, so callers use the stream outside the lock and can hold it across a suspension.
template <class Identity>
std::optional<GatewayByteStream> GatewayRouteRace<Identity>::winnerStream() const {
    return state_.withLock([&](const State& state) -> std::optional<GatewayByteStream> {
        if (state.closed || !state.winner) return std::nullopt;
        for (const auto& attempt : attempts_)
            if (attempt.id == *state.winner) return attempt.stream;
        return std::nullopt;
    });
}

template <class Identity>
asio::awaitable<std::optional<Bytes>> GatewayRouteRace<Identity>::receive(std::size_t maximumLength) {
    std::optional<GatewayByteStream> winner = winnerStream();
    if (!winner) throw PeerTLSFailure(PeerTLSError::closed);
    auto receiving = winner->receiveChunk(maximumLength);
    std::optional<Bytes> chunk = co_await std::move(receiving);
    co_return chunk;
}

template <class Identity>
asio::awaitable<void> GatewayRouteRace<Identity>::send(Bytes bytes, GatewayWritePermit permit) {
    std::optional<GatewayByteStream> winner = winnerStream();
    if (!winner) throw PeerTLSFailure(PeerTLSError::closed);
    auto sending = winner->sendChunk(std::move(bytes), std::move(permit));
    co_await std::move(sending);
}

template <class Identity>
void GatewayRouteRace<Identity>::setAuthorizationDeadline(runtime::ContinuousInstant deadline) {
    std::optional<GatewayByteStream> winner = winnerStream();
    if (!winner || !winner->setAuthorizationDeadline) {
        // A closed race also has no winner here, and for it this call does nothing.
        if (!winner) close();
        return;
    }
    winner->setAuthorizationDeadline(deadline);
}

template <class Identity>
std::optional<GatewayConnectionPath> GatewayRouteRace<Identity>::connectionPath() const {
    std::optional<GatewayByteStream> winner = winnerStream();
    if (!winner || !winner->connectionPath) return std::nullopt;
    return winner->connectionPath();
}

template <class Identity>
std::optional<GatewayTransportBufferSnapshot> GatewayRouteRace<Identity>::transportSnapshot() const {
    std::optional<GatewayByteStream> winner = winnerStream();
    if (!winner || !winner->transportSnapshot) return std::nullopt;
    return winner->transportSnapshot();
}

// The callbacks share ownership, so the race lives at least as long as a copy of this stream.
template <class Identity>
GatewayByteStream GatewayRouteRace<Identity>::stream() {
    auto self = this->shared_from_this();
    GatewayByteStream stream;
    stream.receive = [self](std::size_t maximumLength) { return receiveFrom<Identity>(self, maximumLength); };
    stream.send = [self](Bytes bytes, GatewayWritePermit permit) {
        return sendTo<Identity>(self, std::move(bytes), std::move(permit));
    };
    stream.close = [self] { self->close(); };
    stream.setAuthorizationDeadline = [self](runtime::ContinuousInstant deadline) {
        self->setAuthorizationDeadline(deadline);
    };
    stream.connectionPath = [self] { return self->connectionPath(); };
    stream.transportSnapshot = [self] { return self->transportSnapshot(); };
    return stream;
}

// The template bodies are in this source file, so a further identity type needs its own line here
// to link.
template class GatewayRouteRace<GatewayPeerIdentity>;
template class GatewayRouteRace<TemporaryGatewayPeerIdentity>;

}  // namespace vantely
