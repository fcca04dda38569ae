#pragma once

#include <cstddef>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely {

/// Turns one benchmark connection's stream into frames, one `next()` at a
/// time. It never asks the stream for more than the frame in progress still
/// needs, so nothing of a later frame is taken early. The stream's lifetime
/// is its owner's; only a cancellation while waiting closes it.
class BenchmarkReader {
public:
    BenchmarkReader(GatewayByteStream stream, const runtime::asio::any_io_executor& executor);

    /// The next frame. Fails with protocolViolation while another `next()`
    /// runs (which goes on undisturbed), for a length below 2 or above 60001
    /// (the length consumed), an unknown type byte or a message that does not
    /// decode; with limit for a message frame above 8192 (consumed whole);
    /// with unavailable when the stream ends first; a stream reply that breaks
    /// the chunk rules fails with GatewayError::adapterViolation. The reader
    /// stays usable after any failure.
    runtime::asio::awaitable<BenchmarkFrame> next();

    /// Whether a `next()` is in progress.
    runtime::asio::awaitable<bool> isReading();

private:
    runtime::asio::awaitable<BenchmarkFrame> readFrame();
    runtime::asio::awaitable<Bytes> readExactly(std::size_t count);

    runtime::Actor actor_;
    GatewayByteStream stream_;
    Bytes buffer_;
    bool reading_ = false;
};

}  // namespace vantely
