/*
 * Joins two relay stream ends in memory through two one-way queues, crossed so that one end's
 * outgoing queue is the other's incoming one. A send or receive that cannot proceed leaves a
 * completion in the queue's locked state and sleeps; the opposite call, or the end of the stream,
 * takes it out and resumes it. Finishing affects one direction and lets queued messages drain,
 * while closing breaks both at once. Each direction has room for one waiting sender and one
 * waiting reader, so calls of the same kind must not overlap.
 */
#pragma once

// An in-memory relay byte stream for the loopback bridges' tests and
// benchmark: two ends joined by one bounded queue per direction, so a fast
// sender waits for its reader as it would on a real relay.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely::testing {

/// One direction: messages in order, at most `capacity` waiting; then the
/// end of the stream (finish) or a break (close).
class MemoryRelayDirection {
public:
    // Counts messages, not bytes. With 0 the queue would always look full, and a send would wait
    // until the direction ends.
    explicit MemoryRelayDirection(std::size_t capacity) : capacity_(capacity) {}

    // Tries until the message is queued or the direction has ended, with a new completion for each
    // round.
    runtime::asio::awaitable<void> send(Bytes message) {
        for (;;) {
            runtime::Completion<void> space;
            enum class Step { sent, full, broken };
            std::optional<runtime::Completion<void>> reader;
            // Checking for room and registering the waiter happen under one lock, so a reader
            // cannot free a slot unnoticed in between.
            Step step = state_.withLock([&](State& state) {
                if (state.closed || state.finished) return Step::broken;
                if (state.items.size() >= capacity_) {
                    state.writer = space;
                    return Step::full;
                }
                // Moved only once there is room, so a round that found the queue full still has
                // the message for the next try.
                state.items.push_back(std::move(message));
                reader = std::exchange(state.reader, std::nullopt);
                return Step::sent;
            });
            // Resumed after the lock is released, since the woken reader takes the same lock.
            if (reader) reader->resume();
            if (step == Step::broken) throw PeerTLSFailure(PeerTLSError::closed);
            if (step == Step::sent) co_return;
            // Waking promises nothing: the loop looks again and throws if the wakeup came from
            // finish() or close().
            co_await space.wait();
        }
    }

    runtime::asio::awaitable<std::optional<Bytes>> receive() {
        for (;;) {
            runtime::Completion<void> arrival;
            enum class Step { taken, ended, broken, empty };
            std::optional<Bytes> message;
            std::optional<runtime::Completion<void>> writer;
            Step step = state_.withLock([&](State& state) {
                // Tested before the queue, so a break discards waiting messages. With two queued,
                // close() makes the next receive throw, while finish() still delivers both and
                // then returns nullopt.
                if (state.closed) return Step::broken;
                if (!state.items.empty()) {
                    message = std::move(state.items.front());
                    state.items.pop_front();
                    // Taking one message frees one slot, which is what a waiting sender needs.
                    writer = std::exchange(state.writer, std::nullopt);
                    return Step::taken;
                }
                if (state.finished) return Step::ended;
                state.reader = arrival;
                return Step::empty;
            });
            if (writer) writer->resume();
            if (step == Step::broken) throw PeerTLSFailure(PeerTLSError::closed);
            if (step == Step::taken) co_return message;
            if (step == Step::ended) co_return std::nullopt;
            co_await arrival.wait();
        }
    }

    void finish() { end(false); }
    void close() { end(true); }
    // Stays false after finish() alone.
    bool isClosed() const {
        return state_.withLock([](const State& state) { return state.closed; });
    }

private:
    struct State {
        std::deque<Bytes> items;
        bool finished = false;
        bool closed = false;
        std::optional<runtime::Completion<void>> reader;
        std::optional<runtime::Completion<void>> writer;
    };

    // Wakes both sides so that neither sleeps on a direction that has ended. Repeated calls are
    // harmless, and a finish() after close() cannot turn the break back into a clean end.
    void end(bool broken) {
        auto [reader, writer] = state_.withLock([&](State& state) {
            state.finished = true;
            state.closed = state.closed || broken;
            return std::pair(std::exchange(state.reader, std::nullopt), std::exchange(state.writer, std::nullopt));
        });
        if (reader) reader->resume();
        if (writer) writer->resume();
    }

    const std::size_t capacity_;
    runtime::LockedState<State> state_;
};

/// Two relay stream ends: what one sends the other receives. Closing an end
/// breaks both directions, as a dropped relay would.
class MemoryRelayPipe {
public:
    // The capacity applies to each direction, so by default up to 32 messages can wait in the
    // whole pipe.
    explicit MemoryRelayPipe(std::size_t capacity = 16)
        : toSecond_(std::make_shared<MemoryRelayDirection>(capacity)),
          toFirst_(std::make_shared<MemoryRelayDirection>(capacity)) {}

    OpaqueRelayStream first() const { return end(toFirst_, toSecond_); }
    OpaqueRelayStream second() const { return end(toSecond_, toFirst_); }
    /// Whether either end has been closed.
    bool isClosed() const { return toFirst_->isClosed() || toSecond_->isClosed(); }

private:
    // The callbacks share ownership of both directions, so a stream end remains usable after the
    // pipe object is gone.
    static OpaqueRelayStream end(std::shared_ptr<MemoryRelayDirection> incoming,
                                 std::shared_ptr<MemoryRelayDirection> outgoing) {
        return OpaqueRelayStream{
            .receive = [incoming] { return incoming->receive(); },
            .send = [outgoing](Bytes message) { return outgoing->send(std::move(message)); },
            .close =
                [incoming, outgoing] {
                    incoming->close();
                    outgoing->close();
                },
            .finishWrites = [outgoing]() -> runtime::asio::awaitable<void> {
                // Ends only what this end sends; it can still receive what the other end sends.
                outgoing->finish();
                co_return;
            },
        };
    }

    std::shared_ptr<MemoryRelayDirection> toSecond_;
    std::shared_ptr<MemoryRelayDirection> toFirst_;
};

}  // namespace vantely::testing
