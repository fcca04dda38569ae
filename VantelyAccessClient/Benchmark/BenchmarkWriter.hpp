#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/OperationTurn.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkMessage.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkPings.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely {

/// Puts frames on one benchmark connection's stream, whole and first come
/// first served: one frame in flight and at most two writers waiting for
/// their turn. The stream's lifetime is its owner's; only a cancellation
/// while waiting on the stream closes it.
class BenchmarkWriter {
public:
    /// Time between two loaded-latency probes of a payload stream.
    static constexpr std::chrono::milliseconds probeInterval{100};

    BenchmarkWriter(GatewayByteStream stream, const runtime::asio::any_io_executor& executor);

    /// Writes one frame of `type` as one stream send once the turn comes.
    /// Fails with limit, writing nothing, for a payload empty or above 60000
    /// bytes and when two writers already wait; a failed send is passed on
    /// unchanged and the turn passed on all the same.
    runtime::asio::awaitable<void> write(BenchmarkFrame::Type type, Bytes payload);
    /// Writes the message as one message frame; fails with limit when its
    /// JSON is 8192 bytes or longer.
    runtime::asio::awaitable<void> send(BenchmarkMessage message);
    /// Streams `count` payload bytes in frames of at most 60000 (none for a
    /// count below 1), taking the turn once per frame, and returns their
    /// SHA-256 as 64 lower-case hexadecimal digits. With `pings`, a frame
    /// that comes 100 ms or more after the last probe is followed by a ping,
    /// while the tracker has room.
    runtime::asio::awaitable<std::string> writePayload(std::int64_t count,
                                                       std::shared_ptr<BenchmarkPings> pings = nullptr);

    /// How many writers wait for their turn now (0 to 2).
    runtime::asio::awaitable<std::size_t> waitingWriters();

private:
    /// Sends one whole, bounded frame once the turn comes.
    runtime::asio::awaitable<void> sendFrame(Bytes frame);

    runtime::Actor actor_;
    GatewayByteStream stream_;
    runtime::OperationTurn turn_;
};

}  // namespace vantely
