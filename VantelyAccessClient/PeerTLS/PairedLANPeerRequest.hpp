#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

/// One dial from a paired controller (this device) to a host of its group.
struct PairedLANPeerRequest {
    using IdentityProvider = std::function<runtime::asio::awaitable<PeerTLSIdentity>()>;

    UUID groupID;
    UUID hostID;
    /// The host expected at the far end.
    PairingDevice host;
    /// This device.
    PairingDevice controller;
    PairingSigner signer;
    /// A local high-performance session: IPv4 on the local network only.
    bool localHighPerformance = false;
    Bytes exporterContext;
    std::string applicationProtocol;
    std::string exporterLabel;

    /// The request of one dial in the user realm: the paired application
    /// protocol, the user exporter label and the context that names the
    /// group, the host and the controller. The context's failure passes on.
    static PairedLANPeerRequest make(const UUID& groupID, const UUID& hostID, PairingDevice host,
                                     PairingDevice controller, PairingSigner signer, bool localHighPerformance);

    /// The TLS parameters of the dial, with `identity` as this device's TLS
    /// identity and only the host's key accepted. Fails with
    /// PeerTLSError::authenticationFailed, before anything is dialled, unless
    /// the signer's device is `controller` and the TLS identity carries its
    /// key; failures of `identity` and the signer pass on. A high-performance
    /// dial is held to IPv4.
    runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> makeParameters(IdentityProvider identity) const;

    /// Whether `key` (65 bytes) is the host's, byte for byte.
    bool isHostKey(const Bytes& key) const { return key == host.publicKey; }
};

}  // namespace vantely
