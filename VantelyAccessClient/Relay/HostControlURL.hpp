#pragma once

#include <string_view>

#include "Platform/Core/URL.hpp"

// Where a host's control connection may lead: "wss" to the service's own
// host on its standard port, or plain "ws" to a loopback name (a local test
// service), on the path of one of the four control shards and with nothing
// else in the URL.

namespace vantely {

/// Whether `url` is a control URL: "wss" to exactly `serviceHostName` with
/// port 443 or none, or "ws" to 127.0.0.1, localhost or ::1 with any port;
/// the path "/v3/control/0" to "/v3/control/3"; no query, fragment, user or
/// password.
bool isHostControlURL(const URL& url, std::string_view serviceHostName);

}  // namespace vantely
