#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousTimer.hpp"

// Connects the socket of a dialling transport: resolves the endpoint, tries
// its addresses in order within 10 seconds each and, while the network
// refuses (a refused or unreachable connect, a time-out, a name that does not
// resolve), reports the refusal and waits until told that the network
// changed. It lives on the socket's strand: every member is called there,
// and the connecting coroutine runs there.

namespace vantely::net {

class TCPDialer : public std::enable_shared_from_this<TCPDialer> {
public:
    using Waiting = std::function<void(const boost::system::error_code&)>;

    /// `socket` (unopened, its executor the strand) must outlive the dialer.
    TCPDialer(boost::asio::ip::tcp::socket& socket, TransportEndpoint endpoint, bool ipv4Only);

    /// Connects the socket; an empty code once connected, else the error that
    /// no network change cures (operation_aborted after stop()). `waiting`
    /// hears each refusal after which the dial waits.
    runtime::asio::awaitable<boost::system::error_code> connect(Waiting waiting);
    /// The network changed: a waiting dial tries again at once.
    void retry();
    /// Ends the dial; the socket's owner closes the socket.
    void stop();

private:
    runtime::asio::awaitable<boost::system::error_code> connectOnce();
    runtime::asio::awaitable<boost::system::error_code> connectWithinLimit(
        const boost::asio::ip::tcp::endpoint& candidate);

    boost::asio::ip::tcp::socket& socket_;
    TransportEndpoint endpoint_;
    bool ipv4Only_;
    runtime::ContinuousTimer attemptLimit_;
    /// Wakes a waiting dial; never expires by itself.
    boost::asio::steady_timer networkChange_;
    std::uint64_t attempt_ = 0;
    bool attemptTimedOut_ = false;
    bool retryRequested_ = false;
    bool stopped_ = false;
};

}  // namespace vantely::net
