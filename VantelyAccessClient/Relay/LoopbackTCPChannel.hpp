#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"

// A byte channel over one non-blocking TCP socket on the loopback
// interface: the relay bridges carry a relayed session into a local listener
// (the host) or out of the one connection a one-shot listener accepted (the
// controller). One read and one write may be in progress at a time; each
// waits for the socket's readiness on the socket's strand.
//
// Failures:
// - PeerTLSError::unavailable: a socket option that cannot be set (the
//   descriptor is closed, no channel), a connect refused or failing later
//   (the channel stays open, not ready);
// - PeerTLSError::closed: start() twice or after close(), read()/write()
//   before ready, after close() or beside a waiting one (the channel is
//   unchanged), a failed recv/send (that operation only), close() or the
//   10-second start limit (RelayChannelTimings::loopbackStartLimit) under a
//   waiting operation;
// - cancelling the task of a waiting operation closes the channel, and the
//   operation fails with the cancellation, also when it is cancelled before
//   the call.

namespace vantely {

class LoopbackSocketReactor;

/// What tests replace.
struct LoopbackChannelOptions {
    runtime::Clock clock = runtime::Clock::continuous();
    /// Where the socket's strand and the start limit run.
    runtime::asio::any_io_executor executor;

    LoopbackChannelOptions();
};

class LoopbackTCPChannel : public std::enable_shared_from_this<LoopbackTCPChannel> {
public:
    static constexpr std::size_t readLimit = 65536;

    /// Takes ownership of `fd` and configures it (on failure it is closed
    /// and this throws). With `port`, start() connects to 127.0.0.1 there;
    /// without, `fd` is already connected (an accepted socket).
    static std::shared_ptr<LoopbackTCPChannel> create(int fd, std::optional<std::uint16_t> port,
                                                      LoopbackChannelOptions options = {});
    /// Closes.
    ~LoopbackTCPChannel();
    LoopbackTCPChannel(const LoopbackTCPChannel&) = delete;
    LoopbackTCPChannel& operator=(const LoopbackTCPChannel&) = delete;

    /// Connects, or marks an accepted socket ready; within 10 s, else the
    /// channel closes.
    runtime::asio::awaitable<void> start();
    /// Up to 64 KiB as soon as some bytes arrive; nothing at the end of the stream.
    runtime::asio::awaitable<std::optional<Bytes>> read();
    /// Returns once every byte has been handed to the socket.
    runtime::asio::awaitable<void> write(Bytes bytes);
    /// Fails every waiting operation with PeerTLSError::closed; the socket
    /// is closed once, on its strand. Any thread; idempotent.
    void close();

    /// The socket's own port, while it is ready and not closed.
    std::optional<std::uint16_t> localPort() const;

private:
    struct State;
    struct Write;

    LoopbackTCPChannel(std::shared_ptr<LoopbackSocketReactor> socket, std::optional<std::uint16_t> port,
                       LoopbackChannelOptions options);

    /// Closes the channel while it exists: for cancellation and the start limit.
    std::function<void()> closer();
    runtime::asio::awaitable<void> connectOrMarkReady();
    void onReadable();
    void onWritable();
    void finishConnect(State& state);
    void sendPending(State& state);
    void awaitReadable();
    void awaitWritable();

    std::unique_ptr<runtime::LockedState<State>> state_;
    std::shared_ptr<LoopbackSocketReactor> socket_;
    const std::optional<std::uint16_t> port_;
    const LoopbackChannelOptions options_;
};

}  // namespace vantely
