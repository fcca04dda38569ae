#pragma once

#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "UPnPProvider/ApprovedLink.hpp"
#include "UPnPProvider/HTTPExchangeEvent.hpp"

// The one TCP connection of one exchange with a router: a socket bound to the
// approved link's interface (SO_BINDTODEVICE) and local address, whose
// operations run on its own strand and report what happened as exchange
// events. It decides nothing about HTTP. Its deadline, armed by start(),
// covers connecting, sending and receiving: when it passes first the stream
// is expired and stopped. Once stopped (by the exchange, its task's
// cancellation or the deadline) the socket is closed and every operation
// reports nothing.

namespace vantely {

class RouterStream : public std::enable_shared_from_this<RouterStream> {
public:
    /// The most one receive asks for.
    static constexpr std::size_t maximumReceive = 16384;

    static std::shared_ptr<RouterStream> make(const runtime::asio::any_io_executor& executor, const ApprovedLink& link,
                                              TransportAddress remote, runtime::Clock clock);
    RouterStream(const RouterStream&) = delete;
    RouterStream& operator=(const RouterStream&) = delete;

    /// Arms the deadline; only the first call on a stream not stopped does.
    void start(runtime::Clock::duration timeout);
    /// Connects: `ready` with the kernel's endpoints of the connection,
    /// `waiting` (refused, unreachable) or `failed` with the error's text;
    /// nothing once stopped.
    runtime::asio::awaitable<std::optional<HTTPExchangeEvent>> connect();
    /// Writes the request; a failure shows in the next receive.
    runtime::asio::awaitable<void> send(Bytes bytes);
    /// `received` with 1 to 16384 bytes, or none and `endOfStream`; `failed`;
    /// nothing once stopped.
    runtime::asio::awaitable<std::optional<HTTPExchangeEvent>> receive();
    /// Closes the socket and disarms the deadline the first time; any thread.
    void stop();
    /// Whether the deadline passed before any stop.
    bool isExpired() const;

private:
    struct Lifecycle {
        bool started = false;
        bool stopped = false;
        bool expired = false;
    };

    RouterStream(const runtime::asio::any_io_executor& executor, const ApprovedLink& link, TransportAddress remote,
                 runtime::Clock clock);

    template <class T>
    runtime::asio::awaitable<std::optional<T>> onStrand(runtime::asio::awaitable<std::optional<T>> operation);
    runtime::asio::awaitable<std::optional<HTTPExchangeEvent>> connectOnStrand();
    runtime::asio::awaitable<std::optional<HTTPExchangeEvent>> receiveOnStrand();
    /// The deadline's end: stops the stream unless it already was.
    void expire();
    bool isStopped() const;

    runtime::asio::strand<runtime::asio::any_io_executor> strand_;
    NWInterface interface_;
    InternetAddress localAddress_;
    TransportAddress remote_;
    runtime::Clock clock_;
    runtime::asio::ip::tcp::socket socket_;
    runtime::LockedState<Lifecycle> lifecycle_;
    runtime::LockedState<runtime::Task<void>> deadline_;
};

}  // namespace vantely
