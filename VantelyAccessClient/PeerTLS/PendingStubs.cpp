// Placeholders so every module links while its parts are being written in
// parallel; each owner deletes the definitions it replaces.
#include <stdexcept>

#include "VantelyAccessClient/PeerTLS/HostAccessClock.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"

namespace vantely {

[[noreturn]] static void pending(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }

// Clock, connection and listener (owner: connection)
HostAccessClock HostAccessClock::system() { pending("HostAccessClock"); }
HostAccessClock HostAccessClock::over(runtime::Clock, std::function<double()>) { pending("HostAccessClock"); }

struct PeerTLSConnection::Private {};
PeerTLSConnection::~PeerTLSConnection() = default;
std::shared_ptr<PeerTLSConnection> PeerTLSConnection::dial(net::TransportEndpoint,
                                                           std::shared_ptr<const net::TLSParameters>, std::string,
                                                           HostAccessClock, PathFilter) {
    pending("PeerTLSConnection");
}
std::shared_ptr<PeerTLSConnection> PeerTLSConnection::wrap(std::shared_ptr<net::SecureTransport>, std::string,
                                                           std::optional<std::string>, HostAccessClock,
                                                           std::function<void()>) {
    pending("PeerTLSConnection");
}
runtime::asio::awaitable<void> PeerTLSConnection::start() { pending("PeerTLSConnection"); }
void PeerTLSConnection::close() {}
void PeerTLSConnection::setDeadline(runtime::ContinuousInstant) { pending("PeerTLSConnection"); }
bool PeerTLSConnection::checkUsable() { pending("PeerTLSConnection"); }
void PeerTLSConnection::requireLocalPath() { pending("PeerTLSConnection"); }
bool PeerTLSConnection::addCloseObserver(std::function<void()>) { pending("PeerTLSConnection"); }
Bytes PeerTLSConnection::peerPublicKey() { pending("PeerTLSConnection"); }
Bytes PeerTLSConnection::exportKeyingMaterial(std::string_view, ByteView) { pending("PeerTLSConnection"); }
Bytes PeerTLSConnection::channelBinding(std::string_view, ByteView) { pending("PeerTLSConnection"); }
std::optional<std::string> PeerTLSConnection::negotiatedApplicationProtocol() const { pending("PeerTLSConnection"); }
std::optional<net::HostPortEndpoint> PeerTLSConnection::remoteEndpoint() const { pending("PeerTLSConnection"); }
std::optional<std::string> PeerTLSConnection::remoteIPv4Address() const { pending("PeerTLSConnection"); }
PeerTLSConnection::Phase PeerTLSConnection::phase() const { pending("PeerTLSConnection"); }
runtime::asio::awaitable<std::optional<Bytes>> PeerTLSConnection::read(std::size_t) { pending("PeerTLSConnection"); }
runtime::asio::awaitable<void> PeerTLSConnection::write(Bytes, GatewayWritePermit) { pending("PeerTLSConnection"); }
runtime::asio::awaitable<void> PeerTLSConnection::waitForSendSpace() { pending("PeerTLSConnection"); }
std::optional<GatewayConnectionPath> PeerTLSConnection::connectionPath() const { pending("PeerTLSConnection"); }
std::optional<GatewayTransportBufferSnapshot> PeerTLSConnection::transportSnapshot() const {
    pending("PeerTLSConnection");
}
GatewayByteStream PeerTLSConnection::gatewayStream() { pending("PeerTLSConnection"); }

struct PeerTLSListener::Private {};
PeerTLSListener::~PeerTLSListener() = default;
std::shared_ptr<PeerTLSListener> PeerTLSListener::create(Configuration) { pending("PeerTLSListener"); }
void PeerTLSListener::setCarrier(Handler) { pending("PeerTLSListener"); }
runtime::asio::awaitable<void> PeerTLSListener::start() { pending("PeerTLSListener"); }
std::optional<std::uint16_t> PeerTLSListener::boundPort() const { pending("PeerTLSListener"); }
void PeerTLSListener::setClosureObserver(std::function<void()>) { pending("PeerTLSListener"); }
void PeerTLSListener::close() {}
std::function<void()> PeerTLSListener::stop() { pending("PeerTLSListener"); }

}  // namespace vantely
