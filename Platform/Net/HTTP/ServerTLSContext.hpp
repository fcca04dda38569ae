#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

// The TLS side of every client of the service's HTTPS and WebSocket
// endpoints: TLS 1.3 at least, the server's certificate verified against the
// authorities OpenSSL finds by default (SSL_CERT_FILE and SSL_CERT_DIR name
// others) and those of the service configuration's authority file, and the
// certificate checked against the name that was dialled.
// None of these checks can be turned off.

namespace vantely::net::http {

/// A client context that verifies servers. One per connection is cheap
/// enough and picks up a changed SSL_CERT_FILE. Throws
/// settings::ServiceSettingsFailure when the configuration cannot be used,
/// boost::system::system_error when its authorities do not parse.
std::shared_ptr<boost::asio::ssl::context> makeServerVerifyingContext();

/// Makes the handshake on `connection` name `host` and require it in the
/// server's certificate: SNI and a DNS-name check for a host name, an
/// address check without SNI for an address literal (RFC 6066 section 3
/// forbids literals in SNI). Throws boost::system::system_error on failure.
void requireServerName(SSL* connection, const std::string& host);

}  // namespace vantely::net::http
