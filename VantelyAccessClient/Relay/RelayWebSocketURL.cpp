/*
 * Decides whether a URL may be used for a relay socket. Credentials, host and path are tested
 * separately and all must pass; nothing is normalised first.
 */
#include "VantelyAccessClient/Relay/RelayWebSocketURL.hpp"

#include <string>

#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely {
namespace {

constexpr std::string_view shardPathPrefix = "/v3/relay/";

bool leadsToRelay(const URL& url, bool allowLocalWebSocket, std::string_view serviceHostName) {
    // A "ws" URL is settled here and never reaches the service host test below.
    if (url.scheme() == "ws") return allowLocalWebSocket && isLoopbackRelayURL(url);
    return url.scheme() == "wss" && net::http::isServiceHostOnStandardPort(url, serviceHostName);
}

/// Compared as text, so "07", "+7" or "7/" never pass for shard 7.
bool namesOneRelayShard(const URL& url) {
    // The last path built ends in the shard count less one: with 16 shards "/v3/relay/15" passes
    // and "/v3/relay/16" does not.
    for (std::int64_t shard = 0; shard < RelayAllocation::relayShardCount; ++shard)
        if (url.path() == std::string(shardPathPrefix) + std::to_string(shard)) return true;
    return false;
}

}  // namespace

bool isLoopbackRelayURL(const URL& url) { return url.scheme() == "ws" && net::http::isLoopbackHostName(url.host()); }

bool isRelayWebSocketURL(const URL& url, bool allowLocalWebSocket, std::string_view serviceHostName) {
    return net::http::hasNoCredentialsQueryOrFragment(url) && leadsToRelay(url, allowLocalWebSocket, serviceHostName) &&
           namesOneRelayShard(url);
}

}  // namespace vantely
