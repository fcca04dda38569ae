#include "VantelyAccessClient/Relay/RelayWebSocketURL.hpp"

#include <cstdint>
#include <string>

#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely {
namespace {

constexpr std::uint16_t secureRelayPort = 443;
constexpr std::string_view shardPathPrefix = "/v3/relay/";

bool leadsToRelay(const URL& url, bool allowLocalWebSocket, std::string_view serviceHostName) {
    if (url.scheme() == "ws") return allowLocalWebSocket && isLoopbackRelayURL(url);
    bool onServicePort = !url.portText() || url.port() == secureRelayPort;
    return url.scheme() == "wss" && url.host() == serviceHostName && onServicePort;
}

/// Compared as text, so "07", "+7" or "7/" never pass for shard 7.
bool namesOneRelayShard(const URL& url) {
    for (std::int64_t shard = 0; shard < RelayAllocation::relayShardCount; ++shard)
        if (url.path() == std::string(shardPathPrefix) + std::to_string(shard)) return true;
    return false;
}

}  // namespace

bool isLoopbackRelayURL(const URL& url) { return url.scheme() == "ws" && net::http::isLoopbackHostName(url.host()); }

bool isRelayWebSocketURL(const URL& url, bool allowLocalWebSocket, std::string_view serviceHostName) {
    bool bare = !url.query() && !url.fragment() && !url.user() && !url.password();
    return bare && leadsToRelay(url, allowLocalWebSocket, serviceHostName) && namesOneRelayShard(url);
}

}  // namespace vantely
