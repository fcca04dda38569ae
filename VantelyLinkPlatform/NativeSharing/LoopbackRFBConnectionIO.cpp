// The connection's reads, writes and the readiness wait they begin with.

#include <algorithm>
#include <exception>

#include <boost/asio/write.hpp>

#include "Platform/Runtime/PastCancellation.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnectionCore.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;
using LoopbackPhase = LoopbackRFBConnection::Phase;

// Cancellation can break off the first wait while the result is still to come; the second wait on
// the same completion collects it. That one ends because the cancellation also closes the
// connection, and finishClosing() fails whatever is pending. Other exceptions, such as a close
// reason, pass straight through.
template <class T>
asio::awaitable<T> waitForLoopbackResumption(runtime::Completion<T> resumed) {
    try {
        auto waiting = resumed.wait();
        co_return co_await std::move(waiting);
    } catch (const runtime::TaskCancelled&) {
        // The result is on its way.
    }
    auto waiting = resumed.wait();
    co_return co_await std::move(waiting);
}

/// Awaits a read's or write's resumption to its end. The operation's
/// cancellation handler closes the connection, which resumes it with closed,
/// so a cancellation that interrupts the wait only means that result is
/// coming. Awaited only while the caller is not cancelled yet.
template <class T>
asio::awaitable<T> loopbackResumptionOf(runtime::Completion<T> resumed) {
    return runtime::pastCancellation(waitForLoopbackResumption(std::move(resumed)));
}

/// Closes the connection when the operation's task is cancelled, also at
/// once when it already is.
runtime::CancellationRegistration closingLoopbackOnCancel(const std::shared_ptr<LoopbackRFBConnection>& self,
                                                          const runtime::CancellationToken& token) {
    // Held weakly, so the registration does not itself keep the connection alive; the running
    // operation does that.
    return token.onCancel([owner = std::weak_ptr<LoopbackRFBConnection>(self)] {
        if (auto connection = owner.lock()) connection->close();
    });
}

std::exception_ptr loopbackFailure(GatewayError error) { return std::make_exception_ptr(GatewayFailure(error)); }

}  // namespace

// A cancelled wait here only withdraws its waiter and leaves the connection open, unlike a
// cancelled read or write.
asio::awaitable<void> LoopbackRFBConnection::ready() {
    auto token = co_await runtime::currentCancellation();
    auto waiting = Core::awaitReady(shared_from_this(), token, true);
    co_await std::move(waiting);
}

// Not a coroutine itself: shared_from_this() runs at the call, so the returned awaitable holds the
// connection even before it is awaited.
asio::awaitable<std::optional<Bytes>> LoopbackRFBConnection::read(std::size_t maximumLength) {
    return Core::read(shared_from_this(), maximumLength);
}

asio::awaitable<void> LoopbackRFBConnection::write(Bytes bytes, GatewayWritePermit permit) {
    return Core::write(shared_from_this(), std::move(bytes), std::move(permit));
}

asio::awaitable<void> LoopbackRFBConnection::Core::awaitReady(std::shared_ptr<LoopbackRFBConnection> self,
                                                              runtime::CancellationToken token, bool cancellable) {
    if (token.isCancelled()) runtime::throwTaskCancellation();
    Core& core = *self->core_;
    const runtime::ContinuousInstant now = core.clock.read().instant;
    // The expiry timer may run late, so each operation tests the deadline as well. The close comes
    // after the lock is released, since close() takes it, and names the deadline it found, so that
    // one installed in between is not mistaken for it.
    auto passed = core.state.withLock([&](const State& state) -> std::optional<UUID> {
        if (state.deadline && now >= *state.deadline) return state.deadlineID;
        return std::nullopt;
    });
    if (passed) self->close(GatewayError::closed, passed);

    // Tells this waiter from the other one when it has to be withdrawn.
    const std::uint64_t id = ++core.lastWaiterID;
    runtime::Completion<> resumed;
    enum class Readiness { ready, waiting, tooManyWaiting, closed };
    Readiness readiness = core.state.withLock([&](State& state) {
        switch (state.phase) {
        case LoopbackPhase::ready: return Readiness::ready;
        case LoopbackPhase::connecting:
        case LoopbackPhase::validating:
            // With a read and a write both waiting for the connection, the list holds 2 and a
            // third caller is refused, not queued.
            if (state.waiting.size() >= 2) return Readiness::tooManyWaiting;
            state.waiting.push_back({id, resumed});
            return Readiness::waiting;
        // Covers prepared as well as closed: a wait before start() fails at once instead of
        // hanging.
        default: return Readiness::closed;
        }
    });
    if (readiness == Readiness::ready) co_return;
    if (readiness == Readiness::tooManyWaiting) throw GatewayFailure(GatewayError::adapterViolation);
    if (readiness == Readiness::closed) throw GatewayFailure(GatewayError::closed);
    // For read() and write(), whose cancellation handler closes the connection and so fails this
    // waiter; there is nothing to withdraw.
    if (!cancellable) {
        auto resumption = loopbackResumptionOf(resumed);
        co_await std::move(resumption);
        co_return;
    }
    // Called on its own, the wait ends with the task's cancellation.
    try {
        auto waiting = resumed.wait();
        co_await std::move(waiting);
        co_return;
    } catch (...) {
        // A close reason that reached the waiter is passed on; only the task's own cancellation
        // goes on to the withdrawal.
        if (!runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    // Withdrawn, unless it was resumed meanwhile: the cancelled task ends either way.
    core.state.withLock([&](State& state) {
        // Frees the place, which would otherwise still count towards the limit of two. It may find
        // nothing, if verified() or a close has already taken the list.
        std::erase_if(state.waiting, [&](const ReadyWaiter& waiter) { return waiter.id == id; });
    });
    runtime::throwTaskCancellation();
}

asio::awaitable<std::optional<Bytes>> LoopbackRFBConnection::Core::read(std::shared_ptr<LoopbackRFBConnection> self,
                                                                        std::size_t maximumLength) {
    auto token = co_await runtime::currentCancellation();
    // Registered before the readiness wait, so a cancel while still connecting closes the
    // connection too.
    runtime::CancellationRegistration closing = closingLoopbackOnCancel(self, token);
    auto readiness = awaitReady(self, token, false);
    co_await std::move(readiness);
    if (token.isCancelled()) runtime::throwTaskCancellation();

    const std::shared_ptr<Core>& core = self->core_;
    runtime::Completion<std::optional<Bytes>> resumed;
    enum class Receiving { refused, buffered, fromSocket };
    std::optional<Bytes> buffered;
    // The phase is tested again because a close may have come since awaitReady() returned. A
    // second read during one in flight is refused and leaves the first untouched.
    Receiving receiving = core->state.withLock([&](State& state) {
        if (state.phase != LoopbackPhase::ready || state.reader) return Receiving::refused;
        if (state.readFrom < state.readTo) {
            buffered = core->takeReadAhead(state, maximumLength);
            return Receiving::buffered;
        }
        state.reader = resumed;
        return Receiving::fromSocket;
    });
    if (receiving == Receiving::refused) throw GatewayFailure(GatewayError::closed);
    if (receiving == Receiving::buffered) co_return buffered;
    // Done without the lock: this read has claimed the reader and its socket read is not posted
    // yet, so nothing else uses the buffer. Later reads find it at full length and skip this.
    if (core->readAhead.empty()) core->readAhead.resize(readAheadLength);
    asio::post(core->strand, [owner = std::weak_ptr<LoopbackRFBConnection>(self), core, maximumLength] {
        // The handler keeps the socket (the core) and so its buffer, never the connection.
        core->socket.async_read_some(
            asio::buffer(core->readAhead),
            [owner, core, maximumLength](boost::system::error_code error, std::size_t count) {
                if (owner.expired()) return;
                std::optional<Bytes> taken;
                // Whoever takes the reader out of the state ends it. If a close was first, nothing
                // is found here, the received bytes are dropped and the closed state keeps its
                // empty range.
                auto reader = core->state.withLock([&](State& state) {
                    auto reader = std::exchange(state.reader, {});
                    if (reader && !error && count > 0) {
                        // Starting over at 0 overwrites nothing unread, since a socket read is
                        // begun only when readFrom has caught up with readTo.
                        state.readFrom = 0;
                        state.readTo = count;
                        taken = core->takeReadAhead(state, maximumLength);
                    }
                    return reader;
                });
                if (!reader) return;
                if (error == asio::error::eof) {
                    reader->resume(std::nullopt);
                } else if (error) {
                    reader->fail(loopbackFailure(GatewayError::nativeUnavailable));
                } else if (taken && !taken->empty()) {
                    reader->resume(std::move(taken));
                } else {
                    // Reached when nothing was taken, as with a maximumLength of 0; an empty
                    // result is not passed off as data or as the end of the stream.
                    reader->fail(loopbackFailure(GatewayError::adapterViolation));
                }
            });
    });
    auto resumption = loopbackResumptionOf(resumed);
    co_return co_await std::move(resumption);
}

// Hands out the next piece and moves readFrom on; what remains stays in place. After a socket read
// of 100000 bytes with a maximumLength of 65536, the first call returns 65536 and the next the
// remaining 34464, without waiting for more from the socket.
Bytes LoopbackRFBConnection::Core::takeReadAhead(State& state, std::size_t maximumLength) {
    const std::size_t count = std::min(maximumLength, state.readTo - state.readFrom);
    const auto from = readAhead.begin() + static_cast<std::ptrdiff_t>(state.readFrom);
    state.readFrom += count;
    return Bytes(from, from + static_cast<std::ptrdiff_t>(count));
}

// Claims the writer and queues the send inside the permit. perform() covers these two steps, not
// the transfer, which goes on after it has returned.
asio::awaitable<void> LoopbackRFBConnection::Core::write(std::shared_ptr<LoopbackRFBConnection> self, Bytes bytes,
                                                         GatewayWritePermit permit) {
    auto token = co_await runtime::currentCancellation();
    runtime::CancellationRegistration closing = closingLoopbackOnCancel(self, token);
    auto readiness = awaitReady(self, token, false);
    co_await std::move(readiness);
    if (token.isCancelled()) runtime::throwTaskCancellation();

    const std::shared_ptr<Core>& core = self->core_;
    runtime::Completion<> resumed;
    // The send needs the bytes in place until its handler has run, but a close can end this
    // coroutine earlier. The handlers therefore share ownership of them.
    auto sending = std::make_shared<Bytes>(std::move(bytes));
    bool refused = false;
    // Under the admission's lock when the permit has one; the connection's
    // own lock is taken inside it, never the other way round.
    bool admitted = permit.perform([&] {
        // Kept apart from the result of perform(), which tells whether the permit let the block
        // run; this tells whether the connection took the write. Either refusal reaches the caller
        // as closed.
        refused = !core->state.withLock([&](State& state) {
            if (state.phase != LoopbackPhase::ready || state.writer) return false;
            state.writer = resumed;
            return true;
        });
        if (refused) return;
        asio::post(core->strand, [owner = std::weak_ptr<LoopbackRFBConnection>(self), core, sending] {
            // Repeats partial sends until all bytes are out. Two of these at once could mix their
            // bytes in the stream, hence the single writer in the state.
            asio::async_write(
                core->socket, asio::buffer(*sending),
                [owner, core, sending](boost::system::error_code error, std::size_t) {
                    if (owner.expired()) return;
                    auto writer = core->state.withLock([](State& state) { return std::exchange(state.writer, {}); });
                    if (!writer) return;
                    if (error)
                        writer->fail(loopbackFailure(GatewayError::nativeUnavailable));
                    else
                        writer->resume();
                });
        });
    });
    if (!admitted || refused) throw GatewayFailure(GatewayError::closed);
    // Awaited after perform() has returned, so a slow server does not keep the admission's lock
    // held during the transfer.
    auto resumption = loopbackResumptionOf(resumed);
    co_await std::move(resumption);
}

}  // namespace vantely
