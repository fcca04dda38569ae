/*
 * Frames messages and payload chunks and sends them on one stream, with the frame as the unit of
 * turn-taking. Messages go through write() for its size check, while payload chunks are built
 * inside their frames and go straight to sendFrame(), where both paths wait for the same turn.
 * Because a payload stream gives the turn up after each frame, its own probes and other writers'
 * messages can go between chunks.
 */
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkPayloadPattern.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

namespace {

/// Writers that may wait for the turn beside the one writing.
constexpr std::size_t benchmarkWriterMaximumWaiting = 2;

}  // namespace

BenchmarkWriter::BenchmarkWriter(GatewayByteStream stream, const runtime::asio::any_io_executor& executor)
    : actor_(executor), stream_(std::move(stream)) {}

runtime::asio::awaitable<void> BenchmarkWriter::write(BenchmarkFrame::Type type, Bytes payload) {
    if (payload.empty() || payload.size() > BenchmarkFrame::maximumPayloadLength)
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::limit);
    auto sending = sendFrame(BenchmarkFrame::encoded(type, payload));
    co_await std::move(sending);
}

runtime::asio::awaitable<void> BenchmarkWriter::sendFrame(Bytes frame) {
    return actor_.run([this, frame = std::move(frame)]() mutable -> runtime::asio::awaitable<void> {
        // Counted before joining the queue, so a third waiter is turned away at once instead of
        // suspending.
        if (turn_.waiterCount() >= benchmarkWriterMaximumWaiting)
            throw NetworkBenchmarkFailure(NetworkBenchmarkError::limit);
        auto acquiring = turn_.acquire();
        // Held until this coroutine ends, by return or by exception, so the next writer cannot
        // start before the send is over.
        const auto held = co_await std::move(acquiring);
        // A writer cancelled while it queued stops here, before any byte of its frame reaches the
        // stream.
        co_await runtime::throwIfCancelled();
        // Never held back by a session admission: the benchmark is bound to none.
        auto sending = stream_.sendChunk(std::move(frame), GatewayWritePermit::unrestricted());
        co_await std::move(sending);
    });
}

runtime::asio::awaitable<std::size_t> BenchmarkWriter::waitingWriters() {
    return actor_.run([this]() -> runtime::asio::awaitable<std::size_t> { co_return turn_.waiterCount(); });
}

runtime::asio::awaitable<void> BenchmarkWriter::send(BenchmarkMessage message) {
    const std::string json = encodeBenchmarkMessage(message);
    // Equality is refused too because the frame's length also counts the type byte: 8191 bytes of
    // JSON make exactly 8192.
    if (json.size() >= BenchmarkFrame::maximumMessageLength)
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::limit);
    auto writing = write(BenchmarkFrame::Type::message, bytesOf(json));
    co_await std::move(writing);
}

runtime::asio::awaitable<std::string> BenchmarkWriter::writePayload(std::int64_t count,
                                                                    std::shared_ptr<BenchmarkPings> pings) {
    crypto::SHA256Hasher hasher;
    std::uint64_t sent = 0;
    // A second ago, so that the first frame is followed by a probe.
    std::optional<runtime::ContinuousInstant> lastProbe;
    // Set exactly when there are pings, which the dereference in the loop relies on.
    if (pings) lastProbe = pings->now() - std::chrono::seconds(1);
    const std::uint64_t total = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    while (sent < total) {
        co_await runtime::throwIfCancelled();
        // A count of 150000 goes out as 60000, 60000 and 30000 bytes. The size thus stays within 1
        // to 60000, as the chunk builder and sendFrame() need.
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(total - sent, BenchmarkFrame::maximumPayloadLength));
        // The chunk is made in its frame, so it is copied once.
        Bytes frame = BenchmarkFrame::header(BenchmarkFrame::Type::bytes, size);
        appendBenchmarkPayloadChunk(frame, sent, size);
        // The digest covers payload bytes only, offset stamps included and frame headers left out.
        // It must be updated before the frame is moved away.
        hasher.update(ByteView(frame).subspan(BenchmarkFrame::headerLength));
        auto writing = sendFrame(std::move(frame));
        co_await std::move(writing);
        sent += size;
        if (!pings) continue;
        const runtime::ContinuousInstant now = pings->now();
        if (now - *lastProbe < probeInterval) continue;
        // The next probe counts from this one's instant, however long its write takes.
        lastProbe = now;
        // The instant is recorded before the ping queues for its turn, so the round trip includes
        // that wait. When the tracker is full the probe is skipped, and the next attempt still
        // waits a full interval.
        if (std::optional<std::uint64_t> sequence = pings->sent()) {
            auto probing = send(BenchmarkMessage{BenchmarkMessage::Ping{*sequence}});
            co_await std::move(probing);
        }
    }
    co_return hexEncode(hasher.finish());
}

}  // namespace vantely
