#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// The one writer of a stream carrier's connection. Several producers (the
// byte stream's transmit loop, the probe loop, the reader's answers) hand it
// whole frames, which it gathers in the order accepted; one loop writes all
// that has gathered in one write, so frames never interleave on the stream
// and a busy carrier pays one write (and one TLS pass, one system call) per
// batch rather than per frame. Like a socket buffer, a frame counts as done
// once it is gathered while the batch stays within bufferLimit; past that
// its producer waits until the writer takes the batch for its write. So the
// producers build the next batch while one is written, and no more than two
// batches exist.

namespace vantely {

class TraversalCarrierWriter {
public:
    /// Producers that may wait for a batch past bufferLimit at once.
    static constexpr std::size_t queueLimit = 4;
    /// The batch a frame may join and count as done at once.
    static constexpr std::size_t bufferLimit = 1 << 20;
    /// The 4-byte length and the largest carrier packet.
    static constexpr std::size_t maximumFrameLength = 4 + GatewayByteStream::maximumChunkLength;

    using Done = runtime::Completion<void>;
    /// Writes all the bytes to the connection.
    using Write = std::function<runtime::asio::awaitable<void>(Bytes bytes)>;

    TraversalCarrierWriter();
    TraversalCarrierWriter(const TraversalCarrierWriter&) = delete;
    TraversalCarrierWriter& operator=(const TraversalCarrierWriter&) = delete;

    /// Gathers a copy of one whole frame; `done` completes at once while the
    /// batch stays within bufferLimit, else once the writer takes the batch.
    /// It fails with PeerTLSError::closed when the writer is closed (before
    /// it took the batch), queueLimit producers already wait or the frame is
    /// longer than maximumFrameLength.
    void enqueue(ByteView frame, Done done);
    /// Drops the gathered frames, fails every producer still waiting and
    /// refuses all later frames. Idempotent, any thread.
    void close();

    /// The writer loop: writes each gathered batch with `write` until the
    /// writer closes (returns) or a write fails (closes the writer and fails
    /// with that error).
    runtime::asio::awaitable<void> run(Write write);

private:
    struct State {
        bool closed = false;
        /// Frames gathered for the next write.
        Bytes batch;
        /// Producers of frames in `batch` that wait for the writer to take it.
        std::vector<Done> waiting;
    };

    /// Hands over the gathered batch and lets its waiting producers go on.
    std::optional<Bytes> takeBatch();

    runtime::LockedState<State> state_;
    runtime::AsyncStream<std::monostate> wakeups_;
};

}  // namespace vantely
