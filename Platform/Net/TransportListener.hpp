#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/system/error_code.hpp>

#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

// A listening TCP port whose incoming connections become TLS transports
// (TLSTransport::accepted), with an optional DNS-SD advertisement while it
// listens. Sockets do not set SO_REUSEPORT: a port in use is an error.
//
// An accept that fails for the moment (descriptors, buffers or memory run
// out, or a pending connection's own network error) pauses accepting, a few
// milliseconds at first and twice as long after each further failure, up to
// a second; the listener fails only when its socket is unusable.

namespace vantely::net {

enum class ListenerState { ready, failed, cancelled };

class TransportListener {
public:
    struct Handlers {
        /// An accepted connection, not yet started, with the peer's numeric
        /// address (IPv4-mapped peers as dotted IPv4) and port.
        std::function<void(std::shared_ptr<SecureTransport>, HostPortEndpoint remote)> newConnection;
        /// ready once listening, failed with the error that made its socket
        /// unusable, cancelled after cancel().
        std::function<void(ListenerState, boost::system::error_code)> state;
    };

    /// Binds `port` (0: any) on every address, or on 127.0.0.1 only when
    /// `loopbackOnly`; pauses after a failed accept on `clock`. Throws
    /// boost::system::system_error (address_in_use when the port is taken).
    static std::shared_ptr<TransportListener> create(const runtime::asio::any_io_executor& executor,
                                                     std::shared_ptr<const TLSParameters> parameters,
                                                     std::uint16_t port, bool loopbackOnly,
                                                     runtime::Clock clock = runtime::Clock::continuous());
    virtual ~TransportListener() = default;

    /// The service to advertise once listening; nothing advertises nothing.
    /// Before start() only.
    virtual void setService(std::optional<ServiceEndpoint> service) = 0;
    /// Starts listening and accepting; handlers run on the listener's strand.
    virtual void start(Handlers handlers) = 0;
    /// Stops accepting, withdraws the advertisement, reports cancelled.
    /// Idempotent, any thread. Accepted transports live on.
    virtual void cancel() = 0;
    /// The bound port.
    virtual std::uint16_t port() const = 0;
};

}  // namespace vantely::net
