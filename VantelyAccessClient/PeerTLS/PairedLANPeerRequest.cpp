/*
 * Gathers what one dial to a paired host needs and turns it into TLS parameters on demand. make
 * fixes the protocol, exporter label and exporter context up front; makeParameters later obtains
 * the device's TLS identity, checks it against the signer and controller, and builds parameters
 * that accept only the expected host's key.
 */
#include "VantelyAccessClient/PeerTLS/PairedLANPeerRequest.hpp"

#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/PeerTLS/SigningIdentityCheck.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

namespace vantely {

namespace {

runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> pairedParameters(
    PairedLANPeerRequest request, PairedLANPeerRequest::IdentityProvider identity) {
    auto asking = identity();
    PeerTLSIdentity tlsIdentity = co_await std::move(asking);
    // Must finish before the parameters are built: a mismatch throws here, so no dial goes out
    // under an identity that is not the controller's.
    auto checking = requireSigningIdentity(request.signer, request.controller, tlsIdentity);
    co_await std::move(checking);
    auto parameters = PeerTLSOptions::parameters(tlsIdentity, request.applicationProtocol,
                                                 [request](const Bytes& key) { return request.isHostKey(key); });
    if (request.localHighPerformance) parameters->ipv4Only = true;
    co_return parameters;
}

}  // namespace

PairedLANPeerRequest PairedLANPeerRequest::make(const UUID& groupID, const UUID& hostID, PairingDevice host,
                                                PairingDevice controller, PairingSigner signer,
                                                bool localHighPerformance) {
    // Computed ahead of the return because controller is moved from there, while its id is needed
    // here.
    Bytes context = HostTLSChannelBinding::context(groupID, hostID, controller.id, HostAccessRealm::user);
    return PairedLANPeerRequest{groupID,
                                hostID,
                                std::move(host),
                                std::move(controller),
                                std::move(signer),
                                localHighPerformance,
                                std::move(context),
                                std::string(defaults::pairedApplicationProtocol),
                                std::string(defaults::pairedExporterLabel)};
}

runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> PairedLANPeerRequest::makeParameters(
    IdentityProvider identity) const {
    // Copies the request into the coroutine, which may then outlive the object it was called on.
    return pairedParameters(*this, std::move(identity));
}

}  // namespace vantely
