/*
 * Wraps the byte stream in the set of closures that a gateway calls. They share one Adapter, which
 * holds the stream, the options and a small locked part for leftover bytes and the deadline timer.
 * Received chunks pass through the adapter to be cut to the length asked for, while sends go
 * straight to the stream. Both close and a reached deadline end the session through the stream's
 * stop.
 */
#include "VantelyAccessClient/Transport/TraversalByteStreamGateway.hpp"

#include <stdexcept>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// What the gateway's closures share.
struct Adapter {
    struct Shared {
        /// The rest of a chunk longer than the last receive asked for.
        Bytes leftover;
        /// Ends the session at the authorization deadline.
        runtime::Task<void> deadline;
    };

    Adapter(std::shared_ptr<TraversalByteStream> stream, asio::any_io_executor executor,
            TraversalGatewayOptions options)
        : stream(std::move(stream)), executor(std::move(executor)), options(std::move(options)) {}

    const std::shared_ptr<TraversalByteStream> stream;
    /// Where the authorization deadline's timer runs.
    const asio::any_io_executor executor;
    const TraversalGatewayOptions options;
    runtime::LockedState<Shared> shared;

    asio::awaitable<std::optional<Bytes>> receive(std::size_t maximumLength) {
        // The leftover is moved out first, so the lock is not held across the read, and the rest
        // of an earlier chunk goes out before newer data.
        Bytes chunk = shared.withLock([](Shared& state) { return std::exchange(state.leftover, {}); });
        if (chunk.empty()) chunk = co_await stream->read();
        if (chunk.size() > maximumLength) {
            // A chunk of 64000 bytes and a limit of 16384 return 16384 bytes and keep 47616 for
            // the next calls, which do not read the stream until those are used up.
            Bytes rest(chunk.begin() + static_cast<std::ptrdiff_t>(maximumLength), chunk.end());
            chunk.resize(maximumLength);
            shared.withLock([&](Shared& state) { state.leftover = std::move(rest); });
        }
        co_return chunk;
    }

    void close() {
        // The timer is swapped out under the lock but cancelled after it is released.
        shared.withLock([](Shared& state) { return std::exchange(state.deadline, {}); }).cancel();
        stream->stop();
    }

    void setAuthorizationDeadline(runtime::ContinuousInstant deadline) {
        // Held weakly, so a distant deadline does not keep the stream alive.
        std::weak_ptr<TraversalByteStream> weak = stream;
        auto clock = options.clock;
        auto timer = runtime::spawn(executor, [weak, clock, deadline]() -> asio::awaitable<void> {
            co_await clock.sleep(deadline - clock.now());
            if (auto stream = weak.lock()) stream->stop();
        });
        // The task swapped out is the previous timer, so a repeated call moves the deadline
        // instead of adding a second one.
        shared.withLock([&](Shared& state) { return std::exchange(state.deadline, timer); }).cancel();
    }

    GatewayTransportBufferSnapshot snapshot() {
        // The two locks are taken one after the other, not nested, so this count may be slightly
        // older than the stream's own. With 9000 received, 6000 consumed, 500 unordered and 200
        // left over, receiveBytes is 3700.
        auto leftover = shared.withLock([](const Shared& state) { return state.leftover.size(); });
        return stream->inspect([&](const TraversalByteStreamState& state) {
            return GatewayTransportBufferSnapshot{
                .receiveBytes = static_cast<std::int64_t>((state.received - state.consumed) + state.unorderedBytes +
                                                          leftover),
                .sendBytesAwaitingAcknowledgement = static_cast<std::int64_t>(state.next - state.acknowledged),
            };
        });
    }
};

}  // namespace

GatewayByteStream traversalGatewayByteStream(std::shared_ptr<TraversalByteStream> stream,
                                             asio::any_io_executor executor, TraversalGatewayOptions options) {
    if (!executor) throw std::invalid_argument("the gateway byte stream needs an executor for its deadline");
    auto adapter = std::make_shared<Adapter>(std::move(stream), std::move(executor), std::move(options));
    return GatewayByteStream{
        .receive = [adapter](std::size_t maximumLength) { return adapter->receive(maximumLength); },
        .send = [adapter](Bytes bytes, GatewayWritePermit) { return adapter->stream->write(std::move(bytes)); },
        .close = [adapter] { adapter->close(); },
        .setAuthorizationDeadline = [adapter](runtime::ContinuousInstant deadline) {
            adapter->setAuthorizationDeadline(deadline);
        },
        .connectionPath = [adapter] { return adapter->options.connectionPath(); },
        .transportSnapshot = [adapter]() -> std::optional<GatewayTransportBufferSnapshot> {
            return adapter->snapshot();
        },
    };
}

}  // namespace vantely
