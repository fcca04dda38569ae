#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Net/TransportEndpoint.hpp"
#include "Platform/Net/TransportListener.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"

// The accepting end of every peer stream that reaches this machine over TCP:
// one port drawn at random from a range, an optional DNS-SD advertisement,
// fixed admission limits, the handshake, then the connection handed to the
// handler its application protocol names.

namespace vantely {

class PeerTLSListener : public std::enable_shared_from_this<PeerTLSListener> {
public:
    /// The second protocol a listener offers once a stream-carrier handler is installed.
    static constexpr std::string_view streamCarrierProtocol = "vantely-stream-carrier/1";

    struct PortRange {
        std::uint16_t lower = 0;
        std::uint16_t upper = 0;
    };
    using Handler = std::function<runtime::asio::awaitable<void>(std::shared_ptr<PeerTLSConnection>)>;

    struct Configuration {
        PortRange ports;
        std::string applicationProtocol;
        /// Advertised while listening, unless `advertisement` answers one.
        std::optional<net::ServiceEndpoint> service;
        /// Bind 127.0.0.1 only.
        bool loopbackOnly = false;
        std::function<std::optional<net::ServiceEndpoint>()> advertisement;
        /// Asked per connection; false admits loopback peers only.
        std::function<bool()> allowsDirectTCP;
        /// Fresh TLS parameters per bind attempt.
        std::function<runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>>()> parameters;
        std::function<void()> onClose;
        /// The handler of the listener's own protocol.
        Handler accept;
        /// The clock of admission windows and connection deadlines.
        HostAccessClock clock = HostAccessClock::live();
        /// Opens the system listener of one bind attempt; throws as
        /// net::TransportListener::create does.
        std::function<std::shared_ptr<net::TransportListener>(std::shared_ptr<const net::TLSParameters> parameters,
                                                              std::uint16_t port, bool loopbackOnly)>
            systemListener = [](std::shared_ptr<const net::TLSParameters> parameters, std::uint16_t port,
                                bool loopbackOnly) {
                return net::TransportListener::create(traversalExecutor(), std::move(parameters), port, loopbackOnly);
            };
    };

    static std::shared_ptr<PeerTLSListener> create(Configuration configuration);
    /// Closes.
    ~PeerTLSListener();

    /// Installs the stream-carrier handler; PeerTLSError::closed once started
    /// or closed, or when one is installed.
    void setCarrier(Handler carrier);
    /// Binds, advertises, starts accepting. Any failure closes the listener.
    runtime::asio::awaitable<void> start();
    std::optional<std::uint16_t> boundPort() const;
    /// Stored until close; runs at once when closed or when one is stored.
    void setClosureObserver(std::function<void()> observer);
    /// Idempotent, any thread: closes every admitted connection too.
    void close();
    /// A closure that closes this listener.
    std::function<void()> stop();

private:
    struct Private;
    explicit PeerTLSListener(Configuration configuration);
    std::unique_ptr<Private> private_;
};

}  // namespace vantely
