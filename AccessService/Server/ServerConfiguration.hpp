#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What the service's server is told at start: where to listen, whether to
// speak TLS (and with which certificate), and the limits every connection
// lives under.

namespace vantely::service {

/// A numeric address and a port (0: any free port).
struct ListenAddress {
    std::string address;
    std::uint16_t port = 0;
};

/// The certificate chain and private key, each a PEM file.
struct ServerCertificateFiles {
    std::string certificateChain;
    std::string privateKey;
};

struct ServerLimits {
    /// Open connections one remote address may hold; more are closed at accept.
    std::size_t connectionsPerAddress = 64;
    /// From the first byte of a request to the end of its body.
    std::chrono::seconds requestTime{15};
    /// A keep-alive connection waiting for its next request.
    std::chrono::seconds idleTime{30};
    std::chrono::seconds tlsHandshakeTime{15};
    /// The request line and headers together.
    std::size_t headerBytes = 8192;
};

struct ServerConfiguration {
    std::vector<ListenAddress> listen;
    /// Absent: plain HTTP and WebSocket, allowed on loopback addresses only.
    std::optional<ServerCertificateFiles> certificate;
    ServerLimits limits;
};

/// The server cannot start: a bad address, a refused certificate, plain
/// connections on a public address, a port in use.
class ServerStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantely::service
