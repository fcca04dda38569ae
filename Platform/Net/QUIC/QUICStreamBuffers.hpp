#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <boost/system/error_code.hpp>

#include "Platform/Core/Bytes.hpp"

// The bytes of the one stream of a QUIC connection on their way through the
// engine, apart from any I/O. ngtcp2 reads stream data from the caller's
// memory until the peer acknowledges it, so sent bytes stay here until then;
// a send counts as done once the engine took all its bytes into packets,
// which keeps what a writer may queue bounded by the congestion and flow
// windows. Received bytes wait here until the reader takes them; the peer
// may send only as much as the flow window allows, which grows only by what
// was taken.

namespace vantely::net {

class QUICSendQueue {
public:
    using Completion = std::function<void(boost::system::error_code)>;

    void push(Bytes bytes, Completion completion);
    /// The next bytes the engine has not taken; empty when none.
    ByteView unsent() const;
    /// The engine took `count` bytes of unsent(); returns the completions of
    /// the sends it now took wholly, in order.
    std::vector<Completion> take(std::size_t count);
    /// The peer acknowledged every byte before stream offset `end`.
    void acknowledged(std::uint64_t end);
    /// Every completion not yet returned, for a failure.
    std::vector<Completion> abandon();

private:
    struct Chunk {
        Bytes bytes;
        Completion completion;
    };
    /// From the first unacknowledged byte on.
    std::deque<Chunk> chunks_;
    /// Stream offset of chunks_.front()'s first byte.
    std::uint64_t frontOffset_ = 0;
    /// Stream offset of the first byte the engine has not taken.
    std::uint64_t takenOffset_ = 0;
};

class QUICReceiveBuffer {
public:
    /// What an emptied buffer reserves again.
    static constexpr std::size_t reservedLength = 64 * 1024;

    void append(ByteView bytes);
    /// Up to `maximumLength` bytes, oldest first; empty when none wait.
    Bytes take(std::size_t maximumLength);
    std::size_t size() const { return bytes_.size() - readOffset_; }

private:
    Bytes bytes_;
    std::size_t readOffset_ = 0;
};

}  // namespace vantely::net
