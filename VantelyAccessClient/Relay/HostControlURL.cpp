/*
 * Accepts a URL only when three independent checks all hold: nothing extra in it, a permitted
 * scheme and host, and a known shard path.
 */
#include "VantelyAccessClient/Relay/HostControlURL.hpp"

#include <array>
#include <string>

#include "Platform/Net/HTTP/ServiceTarget.hpp"

namespace vantely {
namespace {

constexpr std::array<std::string_view, 4> shardPaths{"/v3/control/0", "/v3/control/1", "/v3/control/2",
                                                     "/v3/control/3"};

bool leadsToService(const URL& url, std::string_view serviceHostName) {
    // The scheme picks the host rule: "ws" never consults `serviceHostName`, and a third scheme
    // such as "https" is refused.
    if (url.scheme() == "ws") return net::http::isLoopbackHostName(url.host());
    return url.scheme() == "wss" && net::http::isServiceHostOnStandardPort(url, serviceHostName);
}

bool namesOneShard(const URL& url) {
    // Whole paths are compared, so "/v3/control/4" and "/v3/control/1/" both fail.
    for (auto path : shardPaths)
        if (url.path() == path) return true;
    return false;
}

}  // namespace

bool isHostControlURL(const URL& url, std::string_view serviceHostName) {
    return net::http::hasNoCredentialsQueryOrFragment(url) && leadsToService(url, serviceHostName) &&
           namesOneShard(url);
}

}  // namespace vantely
