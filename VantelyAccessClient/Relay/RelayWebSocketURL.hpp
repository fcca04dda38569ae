#pragma once

#include <string_view>

#include "Platform/Core/URL.hpp"

// Where a relay socket may lead: "wss" to the service's own host on its
// standard port, or, when the caller allows a local service, plain "ws" to a
// loopback name; on the path of one of the sixteen relay shards and with
// nothing else in the URL.

namespace vantely {

/// Whether `url` is a relay URL: "wss" to exactly `serviceHostName` with port
/// 443 or none, or, with `allowLocalWebSocket`, "ws" to 127.0.0.1, localhost
/// or ::1 with any port; the path "/v3/relay/0" to "/v3/relay/15" without a
/// leading zero; no query, fragment, user or password.
bool isRelayWebSocketURL(const URL& url, bool allowLocalWebSocket, std::string_view serviceHostName);

/// Whether `url` leads to a relay on this machine ("ws" to a loopback name).
bool isLoopbackRelayURL(const URL& url);

}  // namespace vantely
