/*
 * Prepares a dial to a paired host and, once started, proves which host answered. Preparing
 * creates a client and a shared box for the host's address; the start function then connects and
 * runs the authentication steps on the connection. The stream, the address getter and the start
 * function share that one client and box, so they belong to a single dial. The two prepare
 * overloads differ only in where the TLS parameters come from.
 */
#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"

#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/PeerTLS/PeerLANService.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using LocalHostBox = runtime::LockedState<std::optional<std::string>>;

/// The steps after the handshake: path, key, hello, binding.
awaitable<GatewayPeerIdentity> authenticateHost(std::shared_ptr<PeerTLSConnection> connection,
                                                PairedLANPeerRequest request, std::shared_ptr<LocalHostBox> localHost) {
    // The path is checked before the hello goes out, so a high-performance request on an
    // unsuitable path ends without one. An address in the box shows that the path passed, not that
    // the host's key was accepted.
    if (request.localHighPerformance) {
        connection->requireLocalPath();
        auto address = connection->remoteIPv4Address();
        if (!address) throw PeerTLSFailure(PeerTLSError::unavailable);
        localHost->withLock([&](std::optional<std::string>& host) { host = std::move(address); });
    }
    // Parameters from makeParameters already accept only this key; comparing again ties the result
    // to the request even when the parameters were handed in by the caller.
    Bytes hostKey = connection->peerPublicKey();
    if (!request.isHostKey(hostKey)) throw PeerTLSFailure(PeerTLSError::authenticationFailed);

    auto purpose = request.localHighPerformance ? PeerTLSHello::Purpose::pairedLocalHighPerformance
                                                : PeerTLSHello::Purpose::pairedUser;
    PeerTLSHello hello(purpose, request.groupID, request.hostID, request.controller);
    auto sending = hello.send(connection->gatewayStream());
    co_await std::move(sending);

    // The exporter context names the group, the host and the controller, so the binding belongs to
    // this connection and these parties alone.
    Bytes binding = connection->channelBinding(request.exporterLabel, request.exporterContext);
    co_return GatewayPeerIdentity{request.groupID, request.hostID,      request.host.id, std::move(hostKey),
                                  std::move(binding), false};
}

}  // namespace

awaitable<net::TransportEndpoint> PairedLANDial::standardEndpoint(PairedLANPeerRequest request) {
    co_return PeerLANService::endpoint(request.hostID, false);
}

PairedLANNetworking PairedLANDial::networking(bool isQualified, Dependencies dependencies) {
    return PairedLANNetworking{isQualified, [dependencies = std::move(dependencies)](const PairedLANPeerRequest& request) {
                                   return prepare(request, dependencies);
                               }};
}

PreparedPairedLANConnection PairedLANDial::prepare(const PairedLANPeerRequest& request,
                                                   const Dependencies& dependencies) {
    // Captures copies, because the provider may run after both references are gone.
    return prepare(request, dependencies,
                   [identity = dependencies.identity, request] { return request.makeParameters(identity); });
}

PreparedPairedLANConnection PairedLANDial::prepare(const PairedLANPeerRequest& request,
                                                   const Dependencies& dependencies,
                                                   PeerTLSClient::ParametersProvider parameters) {
    auto client = PeerTLSClient::create([provider = dependencies.endpoint, request] { return provider(request); },
                                        request.applicationProtocol, dependencies.onClose, dependencies.acceptsPath,
                                        std::move(parameters));
    auto localHost = std::make_shared<LocalHostBox>();
    // The getter gives an empty value until a high-performance start has stored the address, and
    // stays empty for other requests.
    return PreparedPairedLANConnection{
        client->stream(),
        [localHost] { return localHost->withLock([](const std::optional<std::string>& host) { return host; }); },
        [client, request, localHost] {
            return connectThen<GatewayPeerIdentity>(client, [request, localHost](auto connection) {
                // authenticateHost takes its arguments by value, so its coroutine owns them and
                // does not need these lambdas to stay alive while it waits.
                return authenticateHost(std::move(connection), request, localHost);
            });
        },
    };
}

}  // namespace vantely
