#include "VantelyAccessClient/Traversal/TraversalCarrierWriter.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

std::exception_ptr writerClosed() { return std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)); }

/// One frame, whole: as one chunk when it fits, else as consecutive chunks.
runtime::asio::awaitable<void> sendWhole(const GatewayByteStream& connection, Bytes frame) {
    constexpr std::size_t chunkLength = GatewayByteStream::maximumChunkLength;
    if (frame.size() <= chunkLength) {
        auto sending = connection.sendChunk(std::move(frame), GatewayWritePermit::unrestricted());
        co_await std::move(sending);
        co_return;
    }
    for (std::size_t offset = 0; offset < frame.size(); offset += chunkLength) {
        auto end = frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), offset + chunkLength));
        Bytes chunk(frame.begin() + static_cast<std::ptrdiff_t>(offset), end);
        auto sending = connection.sendChunk(std::move(chunk), GatewayWritePermit::unrestricted());
        co_await std::move(sending);
    }
}

}  // namespace

TraversalCarrierWriter::TraversalCarrierWriter() : wakeups_(runtime::BufferingPolicy::bufferingNewest(1)) {}

void TraversalCarrierWriter::enqueue(Bytes frame, Done done) {
    bool accepted = state_.withLock([&](State& state) {
        if (state.closed || state.pending.size() >= queueLimit || frame.size() > maximumFrameLength) return false;
        state.pending.push_back({std::move(frame), done});
        return true;
    });
    if (accepted)
        wakeups_.yield({});
    else
        done.fail(writerClosed());
}

void TraversalCarrierWriter::close() {
    State closed;
    closed.closed = true;
    State previous = state_.withLock([&](State& state) { return std::exchange(state, std::move(closed)); });
    wakeups_.finish();
    if (previous.closed) return;
    if (previous.current) previous.current->fail(writerClosed());
    for (const Pending& waiting : previous.pending) waiting.done.fail(writerClosed());
}

std::optional<Bytes> TraversalCarrierWriter::beginNext() {
    return state_.withLock([](State& state) -> std::optional<Bytes> {
        if (state.closed || state.pending.empty()) return std::nullopt;
        Pending next = std::move(state.pending.front());
        state.pending.pop_front();
        state.current = std::move(next.done);
        return std::move(next.frame);
    });
}

void TraversalCarrierWriter::finishCurrent() {
    auto done = state_.withLock([](State& state) { return std::exchange(state.current, std::nullopt); });
    if (done) done->resume();
}

runtime::asio::awaitable<void> TraversalCarrierWriter::run(GatewayByteStream connection) {
    try {
        auto token = co_await runtime::currentCancellation();
        for (;;) {
            auto waking = wakeups_.next();
            std::optional<std::monostate> woken = co_await std::move(waking);
            if (!woken) break;
            if (token.isCancelled()) runtime::throwTaskCancellation();
            // Drain the whole queue: the wake-up stream keeps only the newest wake-up.
            while (std::optional<Bytes> frame = beginNext()) {
                auto writing = sendWhole(connection, std::move(*frame));
                co_await std::move(writing);
                if (token.isCancelled()) runtime::throwTaskCancellation();
                finishCurrent();
            }
        }
    } catch (...) {
        close();
        throw;
    }
    close();
}

}  // namespace vantely
