#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

// A small blocking client of the access service for tests: HTTPS POST and
// WebSocket over TLS 1.3 (or plain on loopback), as a device reaches the
// service. TLS verifies the peer against the authorities OpenSSL finds by
// default (SSL_CERT_FILE names a test authority) and those the client is
// given, with SNI and host-name
// verification. Redirects are never followed: a 3xx is just a status.
// Replies and messages are bounded before they are decoded. It judges
// nothing of what the service says; the tests check that with the
// protocol's own records.

namespace vantely::testing {

/// Where a test reaches the service.
struct ServiceTestAddress {
    /// The name in the certificate, the SNI and the Host header; resolved
    /// through the calling thread's /etc/hosts unless `connectTo` is given.
    std::string hostName;
    std::uint16_t port = 443;
    /// The address to dial instead of resolving `hostName` (loopback tests).
    std::optional<std::string> connectTo;
    bool secure = true;
};

struct ServiceTestReply {
    unsigned status = 0;
    std::string contentType;
    Bytes body;
};

struct ServiceTestMessage {
    bool binary = true;
    Bytes data;
};

/// How a socket ended: the peer's close code, or abnormal when the connection
/// ended without a closing handshake.
struct ServiceTestClosed {
    std::uint16_t code = websocket_close::abnormal;
};

using ServiceTestEvent = std::variant<ServiceTestMessage, ServiceTestClosed>;

/// One WebSocket to the service; one thread at a time uses it.
class ServiceTestSocket {
public:
    virtual ~ServiceTestSocket() = default;
    virtual void send(ByteView data, bool binary = true) = 0;
    /// The next whole message, or how the socket ended; a message over the
    /// socket's bound throws.
    virtual ServiceTestEvent receive() = 0;
    /// The closing handshake with `code`.
    virtual void close(std::uint16_t code) = 0;
    /// Drops the connection without a closing handshake, as a lost network does.
    virtual void drop() = 0;
};

class ServiceTestClient {
public:
    /// `trustedAuthorities`: a PEM file of authorities trusted besides
    /// OpenSSL's defaults, as a device's configuration names one.
    explicit ServiceTestClient(ServiceTestAddress address, std::optional<std::string> trustedAuthorities = std::nullopt)
        : address_(std::move(address)), trustedAuthorities_(std::move(trustedAuthorities)) {}

    /// POSTs `body` to `target` on a connection of its own; a reply over
    /// `maximumReplyBytes` throws.
    ServiceTestReply post(const std::string& target, ByteView body, std::size_t maximumReplyBytes,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

    /// Opens a WebSocket on `target` offering `subprotocol`, which the service
    /// must select; messages over `maximumMessageBytes` are refused.
    std::unique_ptr<ServiceTestSocket> openSocket(const std::string& target, const std::string& subprotocol,
                                                  std::size_t maximumMessageBytes) const;

    const ServiceTestAddress& address() const { return address_; }

private:
    ServiceTestAddress address_;
    std::optional<std::string> trustedAuthorities_;
};

}  // namespace vantely::testing
