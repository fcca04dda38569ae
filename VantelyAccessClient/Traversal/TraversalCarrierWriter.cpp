/*
 * Gathers frames from several producers into one batch that a single loop writes. enqueue appends
 * under the lock and then yields a wake-up; run answers it by taking and writing batches until
 * none is left. Closing swaps in a closed state, ends the wake-ups and fails the waiting
 * producers. Completions are called outside the lock, so a resumed producer can enqueue again.
 */
#include "VantelyAccessClient/Traversal/TraversalCarrierWriter.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

std::exception_ptr writerClosed() { return std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)); }

}  // namespace

TraversalCarrierWriter::TraversalCarrierWriter() : wakeups_(runtime::BufferingPolicy::bufferingNewest(1)) {}

void TraversalCarrierWriter::enqueue(ByteView frame, Done done) {
    enum class Outcome { refused, done, waits };
    auto outcome = state_.withLock([&](State& state) {
        if (state.closed || frame.size() > maximumFrameLength) return Outcome::refused;
        // The limit decides who waits, not whether the frame joins: with 1,048,000 bytes gathered,
        // 1,000 more exceed 1,048,576, so the frame is still appended but its producer waits.
        bool fits = state.batch.size() + frame.size() <= bufferLimit;
        // Refused before the append, so no part of a refused frame is ever written.
        if (!fits && state.waiting.size() >= queueLimit) return Outcome::refused;
        // Room for a whole batch at once: grown frame by frame, it was copied again at each doubling.
        if (state.batch.empty()) state.batch.reserve(bufferLimit + queueLimit * maximumFrameLength);
        append(state.batch, frame);
        if (fits) return Outcome::done;
        state.waiting.push_back(done);
        return Outcome::waits;
    });
    if (outcome == Outcome::refused) {
        done.fail(writerClosed());
        return;
    }
    wakeups_.yield({});
    if (outcome == Outcome::done) done.resume();
}

void TraversalCarrierWriter::close() {
    State closed;
    closed.closed = true;
    // Only one caller can swap out the open state, so each waiting producer is failed once even
    // when closes race.
    State previous = state_.withLock([&](State& state) { return std::exchange(state, std::move(closed)); });
    wakeups_.finish();
    if (previous.closed) return;
    for (const Done& done : previous.waiting) done.fail(writerClosed());
}

std::optional<Bytes> TraversalCarrierWriter::takeBatch() {
    std::vector<Done> taken;
    auto batch = state_.withLock([&](State& state) -> std::optional<Bytes> {
        if (state.closed || state.batch.empty()) return std::nullopt;
        // Taken under the same lock as the batch, so exactly the producers whose frames are in it
        // are resumed.
        taken = std::exchange(state.waiting, {});
        return std::exchange(state.batch, {});
    });
    // The batch's room is free again: its producers build the next one while this one is written.
    for (const Done& done : taken) done.resume();
    return batch;
}

runtime::asio::awaitable<void> TraversalCarrierWriter::run(Write write) {
    try {
        auto token = co_await runtime::currentCancellation();
        for (;;) {
            auto waking = wakeups_.next();
            std::optional<std::monostate> woken = co_await std::move(waking);
            if (!woken) break;
            if (token.isCancelled()) runtime::throwTaskCancellation();
            // Write until nothing has gathered: the wake-up stream keeps only the newest wake-up.
            while (std::optional<Bytes> batch = takeBatch()) {
                auto writing = write(std::move(*batch));
                co_await std::move(writing);
                if (token.isCancelled()) runtime::throwTaskCancellation();
            }
        }
    } catch (...) {
        // Closes before the error passes on, or producers would wait for a batch nobody takes.
        close();
        throw;
    }
    close();
}

}  // namespace vantely
