#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>

#include <boost/system/error_code.hpp>

#include "Platform/Core/Enumeration.hpp"

// Which lower layer an error comes from, for diagnostics and retry decisions.
// Errors arrive as std::system_error or boost::system::system_error; their
// category tells the layer:
//   posix   the system and generic (errno) categories;
//   dns     name resolution: Asio's netdb and addrinfo (EAI_*) categories;
//   tls     OpenSSL and the TLS stream categories;
//   url     the URL-loading category of the HTTP layer;
//   stream  Asio's own stream conditions (end of file and the like) and our
//           socket layers' own (a socket closed by this side).
// The runtime's task-cancellation error belongs to none of them.

namespace vantely {

struct PlatformError {
    VANTELY_NESTED_ENUM(Layer, posix, dns, tls, url, stream);

    Layer layer = Layer::posix;
    /// The code within its category (errno for posix, EAI_* for addrinfo, ...).
    std::int64_t code = 0;

    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

/// The platform layer and code of an error, or nothing for errors of the
/// system's own vocabularies, unknown categories and task cancellation.
std::optional<PlatformError> platformErrorOf(const std::exception_ptr& error);
/// The same for a code in hand, without building and rethrowing an error.
std::optional<PlatformError> platformErrorOf(const boost::system::error_code& code);
std::optional<PlatformError> platformErrorOf(const std::error_code& code);

/// Whether `error` is the TLS handshake refusing the server's certificate
/// (an untrusted chain, another name, a bad date): OpenSSL's "certificate
/// verify failed".
bool isCertificateRefusal(const PlatformError& error);

}  // namespace vantely
