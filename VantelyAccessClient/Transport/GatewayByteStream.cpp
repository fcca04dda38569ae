/*
 * Puts length checks and cancellation handling around a stream's raw receive and send callables.
 * Single chunks pass through one bounded call each, while an exact read repeats bounded receives
 * until its count is complete.
 */
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

#include <algorithm>

#include "VantelyAccessProtocol/StreamCancellation.hpp"

namespace vantely {

namespace {

[[noreturn]] void fail(GatewayError error) { throw GatewayFailure(error); }

// The operations take the stream's callables they use by value, so a call on
// a temporary stays valid; only those: a chunk pays no copy of the others.

/// One receive of at most `maximumLength` bytes under the cancellation rules;
/// nothing at the end of the stream.
runtime::asio::awaitable<std::optional<Bytes>> receiveBounded(GatewayByteStream::Receive receive,
                                                              std::function<void()> close, std::size_t maximumLength,
                                                              std::size_t chunkLimit) {
    // Installed before the receive starts, because closing the stream on cancellation is what ends
    // a receive that is still waiting.
    auto guard = co_await StreamCancellationGuard::install(std::move(close));
    if (maximumLength < 1 || maximumLength > chunkLimit) fail(GatewayError::adapterViolation);
    std::optional<Bytes> received = co_await guard.await(receive(maximumLength));
    // Cancellation wins over a chunk that arrived at the same time; that chunk is dropped.
    guard.throwIfCancelled();
    // Only an absent value means the end of the stream. An empty chunk let through would keep
    // receiveCount looping without progress.
    if (received && (received->empty() || received->size() > maximumLength)) fail(GatewayError::adapterViolation);
    co_return received;
}

runtime::asio::awaitable<void> sendBounded(GatewayByteStream::Send send, std::function<void()> close, Bytes bytes,
                                           GatewayWritePermit permit, std::size_t chunkLimit) {
    auto guard = co_await StreamCancellationGuard::install(std::move(close));
    if (bytes.empty() || bytes.size() > chunkLimit) fail(GatewayError::adapterViolation);
    co_await guard.await(send(std::move(bytes), std::move(permit)));
    guard.throwIfCancelled();
}

runtime::asio::awaitable<Bytes> receiveCount(GatewayByteStream stream, std::size_t count) {
    if (count > GatewayByteStream::maximumExactLength) fail(GatewayError::adapterViolation);
    Bytes gathered;
    gathered.reserve(count);
    while (gathered.size() < count) {
        // Asking for no more than the remainder leaves later bytes in the stream. With a limit of
        // 65536, a count of 100000 asks for 65536 and, if that came in full, for 34464; a shorter
        // chunk just adds a round. A count of 0 never touches the stream.
        std::size_t wanted = std::min(count - gathered.size(), stream.chunkLimit);
        std::optional<Bytes> chunk = co_await receiveBounded(stream.receive, stream.close, wanted, stream.chunkLimit);
        // Bytes gathered so far are discarded with the failure; a partial result is not returned.
        if (!chunk) fail(GatewayError::closed);
        append(gathered, *chunk);
    }
    co_return gathered;
}

}  // namespace

runtime::asio::awaitable<std::optional<Bytes>> GatewayByteStream::receiveChunk(std::size_t maximumLength) const {
    return receiveBounded(receive, close, maximumLength, chunkLimit);
}

runtime::asio::awaitable<void> GatewayByteStream::sendChunk(Bytes bytes, GatewayWritePermit permit) const {
    return sendBounded(send, close, std::move(bytes), std::move(permit), chunkLimit);
}

runtime::asio::awaitable<Bytes> GatewayByteStream::receiveExactly(std::size_t count) const {
    return receiveCount(*this, count);
}

}  // namespace vantely
