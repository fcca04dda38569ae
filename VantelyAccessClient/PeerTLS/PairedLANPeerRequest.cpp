#include "VantelyAccessClient/PeerTLS/PairedLANPeerRequest.hpp"

#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/PeerTLS/SigningIdentityCheck.hpp"

namespace vantely {

namespace {

runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> pairedParameters(
    PairedLANPeerRequest request, PairedLANPeerRequest::IdentityProvider identity) {
    auto asking = identity();
    PeerTLSIdentity tlsIdentity = co_await std::move(asking);
    auto checking = requireSigningIdentity(request.signer, request.controller, tlsIdentity);
    co_await std::move(checking);
    auto parameters = PeerTLSOptions::parameters(tlsIdentity, request.applicationProtocol,
                                                 [request](const Bytes& key) { return request.isHostKey(key); });
    if (request.localHighPerformance) parameters->ipv4Only = true;
    co_return parameters;
}

}  // namespace

runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> PairedLANPeerRequest::makeParameters(
    IdentityProvider identity) const {
    return pairedParameters(*this, std::move(identity));
}

}  // namespace vantely
