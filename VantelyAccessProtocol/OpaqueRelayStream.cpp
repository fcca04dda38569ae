#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

#include <vector>

#include "Platform/Runtime/Race.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

bool isWithinMessageBounds(const Bytes& message) {
    return !message.empty() && message.size() <= OpaqueRelayStream::maximumMessageSize;
}

asio::awaitable<std::optional<Bytes>> receiveFrom(OpaqueRelayStream stream) {
    auto guard = co_await StreamCancellationGuard::install(stream.close);
    std::optional<Bytes> message = co_await guard.await(stream.receive());
    if (message && !isWithinMessageBounds(*message)) fail(PairingError::capacity);
    guard.throwIfCancelled();
    co_return message;
}

asio::awaitable<void> sendTo(OpaqueRelayStream stream, Bytes message) {
    auto guard = co_await StreamCancellationGuard::install(stream.close);
    if (!isWithinMessageBounds(message)) fail(PairingError::capacity);
    co_await guard.await(stream.send(std::move(message)));
    guard.throwIfCancelled();
}

/// One direction of a bridge: forwards whole messages until the source ends.
asio::awaitable<void> pump(OpaqueRelayStream source, OpaqueRelayStream destination) {
    for (;;) {
        std::optional<Bytes> message = co_await source.receiveMessage();
        if (!message) {
            co_await destination.finishWrites();
            co_return;
        }
        co_await destination.sendMessage(std::move(*message));
    }
}

/// A direction that, however it ends, closes both streams at once, so the
/// opposite direction is cut before it is cancelled.
asio::awaitable<void> pumpThenClose(OpaqueRelayStream source, OpaqueRelayStream destination,
                                    std::function<void()> closeBoth) {
    try {
        co_await pump(std::move(source), std::move(destination));
    } catch (...) {
        closeBoth();
        throw;
    }
    closeBoth();
}

}  // namespace

// The operations run on a copy of the stream, so a call on a temporary stays valid.
asio::awaitable<std::optional<Bytes>> OpaqueRelayStream::receiveMessage() const { return receiveFrom(*this); }

asio::awaitable<void> OpaqueRelayStream::sendMessage(Bytes message) const { return sendTo(*this, std::move(message)); }

asio::awaitable<void> OpaqueRelayStream::bridge(OpaqueRelayStream first, OpaqueRelayStream second) {
    auto closeBoth = [first, second] {
        first.close();
        second.close();
    };
    std::vector<asio::awaitable<void>> directions;
    directions.push_back(pumpThenClose(first, second, closeBoth));
    directions.push_back(pumpThenClose(second, first, closeBoth));
    try {
        co_await runtime::race(std::move(directions));
    } catch (...) {
        closeBoth();
        throw;
    }
    closeBoth();
}

}  // namespace vantely
