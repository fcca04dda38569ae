// Placeholders so every module links while its parts are being written in
// parallel; each owner deletes the definitions it replaces.
#include <stdexcept>

#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Net/TLSTransport.hpp"
#include "Platform/Net/TransportListener.hpp"

namespace vantely::net {

[[noreturn]] static void pending(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }

// TLSParameters (owner: the TLS transport)
struct TLSParameters::State {};
TLSParameters::TLSParameters(std::unique_ptr<State> state) : state_(std::move(state)) {}
TLSParameters::~TLSParameters() = default;
std::shared_ptr<TLSParameters> TLSParameters::make(const TLSCredentials&, std::string, PeerChainCheck) {
    pending("TLSParameters");
}
void TLSParameters::addApplicationProtocol(std::string) { pending("TLSParameters"); }
const std::vector<std::string>& TLSParameters::applicationProtocols() const { pending("TLSParameters"); }
SSL_CTX* TLSParameters::context() const { pending("TLSParameters"); }

// TLSTransport (owner: the TLS transport)
std::shared_ptr<SecureTransport> TLSTransport::dial(const runtime::asio::any_io_executor&, TransportEndpoint,
                                                    std::shared_ptr<const TLSParameters>) {
    pending("TLSTransport");
}
std::shared_ptr<SecureTransport> TLSTransport::accepted(runtime::asio::ip::tcp::socket,
                                                        std::shared_ptr<const TLSParameters>) {
    pending("TLSTransport");
}

// TransportListener (owner: the TLS transport)
std::shared_ptr<TransportListener> TransportListener::create(const runtime::asio::any_io_executor&,
                                                             std::shared_ptr<const TLSParameters>, std::uint16_t,
                                                             bool) {
    pending("TransportListener");
}

}  // namespace vantely::net
