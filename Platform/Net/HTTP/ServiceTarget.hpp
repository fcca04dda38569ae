#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "Platform/Core/URL.hpp"

// Where a URL of the service leads, and whether it may be dialled at all:
// "wss" and "https" to any host (its certificate is verified), plain "ws"
// and "http" only to this machine's loopback names, which never leave it.

namespace vantely::net::http {

/// "127.0.0.1", "localhost" or "::1".
bool isLoopbackHostName(std::string_view host);

/// Whether `url` names exactly `serviceHostName` on the standard port: 443, or none.
bool isServiceHostOnStandardPort(const URL& url, std::string_view serviceHostName);

/// Whether `url` carries nothing a service URL may not: no user, password,
/// query or fragment.
bool hasNoCredentialsQueryOrFragment(const URL& url);

struct ServiceTarget {
    bool secure = true;
    /// As in the URL, without IPv6 brackets.
    std::string host;
    std::uint16_t port = 443;
    /// The request target: the path (percent-encoded again) and the query.
    std::string resource = "/";

    /// A "wss" or "ws" URL; throws boost::system::system_error
    /// (WebSocketError::urlRefused) for one that may not be dialled. A
    /// fragment is never sent.
    static ServiceTarget webSocket(const URL& url);
    /// An "https" or "http" URL; throws boost::system::system_error
    /// (HTTPError::urlRefused) for one that may not be dialled.
    static ServiceTarget http(const URL& url);

    /// The Host header: the host, bracketed when it is an IPv6 literal, and
    /// the port unless it is the scheme's default.
    std::string hostHeader() const;
};

}  // namespace vantely::net::http
