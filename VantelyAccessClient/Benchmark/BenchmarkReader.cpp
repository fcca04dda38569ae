/*
 * Cuts a byte stream into benchmark frames: a 4-byte big-endian length, a type byte that the
 * length includes, then the payload. Reads run on an actor and share one buffer, so a flag keeps a
 * second read from interleaving with one suspended on the stream. Each part is collected to its
 * exact size before it is interpreted, and a message payload is then decoded from JSON.
 */
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

namespace {

[[noreturn]] void benchmarkReaderFail(NetworkBenchmarkError error) { throw NetworkBenchmarkFailure(error); }

/// Clears the reading flag on every way out of a read, failures included.
class BenchmarkReadingMark {
public:
    explicit BenchmarkReadingMark(bool& reading) : reading_(reading) { reading_ = true; }
    ~BenchmarkReadingMark() { reading_ = false; }
    BenchmarkReadingMark(const BenchmarkReadingMark&) = delete;
    BenchmarkReadingMark& operator=(const BenchmarkReadingMark&) = delete;

private:
    bool& reading_;
};

}  // namespace

BenchmarkReader::BenchmarkReader(GatewayByteStream stream, const runtime::asio::any_io_executor& executor)
    : actor_(executor), stream_(std::move(stream)) {}

runtime::asio::awaitable<BenchmarkFrame> BenchmarkReader::next() {
    return actor_.run([this]() -> runtime::asio::awaitable<BenchmarkFrame> {
        // Checked before the mark is made: a refused call must not construct one, or its
        // destructor would clear the flag of the read still running.
        if (reading_) benchmarkReaderFail(NetworkBenchmarkError::protocolViolation);
        const BenchmarkReadingMark mark(reading_);
        auto reading = readFrame();
        co_return co_await std::move(reading);
    });
}

runtime::asio::awaitable<bool> BenchmarkReader::isReading() {
    return actor_.run([this]() -> runtime::asio::awaitable<bool> { co_return reading_; });
}

runtime::asio::awaitable<BenchmarkFrame> BenchmarkReader::readFrame() {
    auto readingLength = readExactly(4);
    const Bytes lengthBytes = co_await std::move(readingLength);
    std::size_t length = 0;
    // Big-endian: the bytes 00 00 EA 61 give 60001, the type byte and a full 60000-byte payload.
    for (std::uint8_t byte : lengthBytes) length = (length << 8) | byte;
    // Refused before anything is requested for the body, so the peer's length cannot make the
    // buffer grow past the maximum. The lower bound also keeps length - 1 at 1 or more.
    if (length < BenchmarkFrame::minimumLength || length > BenchmarkFrame::maximumLength)
        benchmarkReaderFail(NetworkBenchmarkError::protocolViolation);

    // The type byte apart, so that a payload is handed out as it arrived,
    // without moving it down by one.
    auto readingType = readExactly(1);
    const std::uint8_t type = (co_await std::move(readingType)).front();
    auto readingPayload = readExactly(length - 1);
    Bytes payload = co_await std::move(readingPayload);
    switch (type) {
    case static_cast<std::uint8_t>(BenchmarkFrame::Type::bytes): co_return BenchmarkFrame{std::move(payload)};
    case static_cast<std::uint8_t>(BenchmarkFrame::Type::message):
        // Tested only after the payload has been taken, so that the next read starts at the
        // following frame's length and not inside this one.
        if (length > BenchmarkFrame::maximumMessageLength) benchmarkReaderFail(NetworkBenchmarkError::limit);
        try {
            co_return BenchmarkFrame{decodeBenchmarkMessage(textOf(payload), length - 1)};
        } catch (const coding::DecodingError&) {
            benchmarkReaderFail(NetworkBenchmarkError::protocolViolation);
        }
    default: benchmarkReaderFail(NetworkBenchmarkError::protocolViolation);
    }
}

runtime::asio::awaitable<Bytes> BenchmarkReader::readExactly(std::size_t count) {
    // A chunk may be shorter than asked for, so the loop asks again for what is missing; bytes
    // already in the buffer count first.
    while (buffer_.size() < count) {
        const std::size_t wanted = std::min(count - buffer_.size(), GatewayByteStream::maximumChunkLength);
        auto receiving = stream_.receiveChunk(wanted);
        std::optional<Bytes> received = co_await std::move(receiving);
        if (!received) benchmarkReaderFail(NetworkBenchmarkError::unavailable);
        // Into an empty buffer the chunk is moved, which spares a copy when one chunk brings the
        // whole part.
        if (buffer_.empty())
            buffer_ = std::move(*received);
        else
            append(buffer_, *received);
    }
    // The exchange leaves the member empty for the next part while the full buffer is handed out
    // uncopied.
    if (buffer_.size() == count) co_return std::exchange(buffer_, {});
    // Bytes beyond the count, such as those left by a read that failed part way, stay at the front
    // for the next call.
    Bytes taken(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
    co_return taken;
}

}  // namespace vantely
