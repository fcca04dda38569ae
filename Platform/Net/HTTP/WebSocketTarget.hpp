#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Core/URL.hpp"

// Where a WebSocket URL leads, and whether it may be dialled at all: "wss"
// to any host (its certificate is verified), plain "ws" only to this
// machine's loopback names, which never leave it.

namespace vantely::net::http {

/// "127.0.0.1", "localhost" or "::1".
bool isLoopbackHostName(std::string_view host);

struct WebSocketTarget {
    bool secure = true;
    /// As in the URL, without IPv6 brackets.
    std::string host;
    std::uint16_t port = 443;
    /// The request target: the path (percent-encoded again) and the query.
    std::string resource = "/";

    /// Throws boost::system::system_error (WebSocketError::urlRefused) for a
    /// URL that may not be dialled; a fragment is never sent.
    static WebSocketTarget of(const URL& url);

    /// The Host header: the host, bracketed when it is an IPv6 literal, and
    /// the port unless it is the scheme's default.
    std::string hostHeader() const;
};

}  // namespace vantely::net::http
