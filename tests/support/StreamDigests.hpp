#pragma once

// Byte-exact transfers over an opaque stream: the sender writes a pattern
// that depends only on each byte's offset, and both ends return the SHA-256
// of what they carried, so a test or benchmark compares two digests instead
// of holding the transfer.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

namespace vantely::testing {

/// The pattern's bytes from `offset`, `length` of them.
inline Bytes patternChunk(std::uint64_t offset, std::size_t length) {
    Bytes bytes(length);
    // Bits 13 to 20 of the offset times 2654435761 depend only on the low 32
    // bits of both, so the products of consecutive offsets step by the factor
    // in 32 bits; written through a local pointer, the loop vectorizes and the
    // benchmarks' senders do not spend their time making the pattern.
    constexpr std::uint32_t factor = 2654435761u;
    std::uint32_t product = static_cast<std::uint32_t>(offset) * factor;
    std::uint8_t* out = bytes.data();
    for (std::size_t index = 0; index < length; ++index, product += factor)
        out[index] = static_cast<std::uint8_t>(product >> 13);
    return bytes;
}

/// Sends `total` bytes of the pattern in chunks of `chunkLength`; the digest of what it sent.
inline runtime::asio::awaitable<Bytes> sendPattern(OpaqueRelayStream stream, std::uint64_t total,
                                                   std::size_t chunkLength = 65536) {
    crypto::SHA256Hasher hasher;
    for (std::uint64_t offset = 0; offset < total;) {
        std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLength, total - offset));
        Bytes chunk = patternChunk(offset, length);
        hasher.update(chunk);
        co_await stream.send(std::move(chunk));
        offset += length;
    }
    auto digest = hasher.finish();
    co_return Bytes(digest.begin(), digest.end());
}

/// For a benchmark's sender: the pattern's first `chunkCount` chunks of
/// `chunkLength`, made once, and the digest of `total` bytes of them sent
/// over and over in that order. Sending then only copies each chunk, as a
/// baseline that sends one precomputed chunk does, while the receiver's
/// digest still checks every byte.
class PatternRing {
public:
    explicit PatternRing(std::uint64_t total, std::size_t chunkLength = 65536, std::size_t chunkCount = 64)
        : total_(total), chunkLength_(chunkLength) {
        for (std::size_t index = 0; index < chunkCount; ++index)
            chunks_.push_back(patternChunk(std::uint64_t(index) * chunkLength, chunkLength));
        crypto::SHA256Hasher hasher;
        for (std::uint64_t offset = 0; offset < total_; offset += chunkLength_) hasher.update(pieceAt(offset));
        auto digest = hasher.finish();
        digest_.assign(digest.begin(), digest.end());
    }

    /// The digest of the `total` bytes `send` sends.
    const Bytes& digest() const { return digest_; }

    runtime::asio::awaitable<void> send(OpaqueRelayStream stream) const {
        for (std::uint64_t offset = 0; offset < total_; offset += chunkLength_) {
            ByteView piece = pieceAt(offset);
            co_await stream.send(Bytes(piece.begin(), piece.end()));
        }
    }

private:
    /// What goes from `offset` (a multiple of the chunk length): a chunk, or the last one's start.
    ByteView pieceAt(std::uint64_t offset) const {
        const Bytes& chunk = chunks_[(offset / chunkLength_) % chunks_.size()];
        return ByteView(chunk).first(static_cast<std::size_t>(std::min<std::uint64_t>(chunkLength_, total_ - offset)));
    }

    std::uint64_t total_;
    std::size_t chunkLength_;
    std::vector<Bytes> chunks_;
    Bytes digest_;
};

/// Receives `total` bytes; the digest of what arrived. A stream that ends
/// first fails the transfer. `progress`, when given, is told the count
/// received so far after every message.
inline runtime::asio::awaitable<Bytes> receiveDigest(OpaqueRelayStream stream, std::uint64_t total,
                                                     std::function<void(std::uint64_t)> progress = {}) {
    crypto::SHA256Hasher hasher;
    for (std::uint64_t received = 0; received < total;) {
        auto chunk = co_await stream.receive();
        if (!chunk) throw std::runtime_error("the stream ended early");
        hasher.update(*chunk);
        received += chunk->size();
        if (progress) progress(received);
    }
    auto digest = hasher.finish();
    co_return Bytes(digest.begin(), digest.end());
}

}  // namespace vantely::testing
