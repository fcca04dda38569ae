#include "VantelyLinkPlatform/Connectivity/ListenerServiceTransport.hpp"

#include <cstdlib>

#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingProvider.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyLinkPlatform/Connectivity/StoredTransportTestPolicy.hpp"

namespace vantely {

ListenerServiceBase resolveListenerServiceBase(const std::optional<std::string>& configured) {
    std::optional<URL> url = configured ? URL::parse(*configured) : std::nullopt;
    if (!url) url = URL::parse("https://" + defaults::serviceHostName());
    if (!url) throw PairingFailure(PairingError::invalidLink);
    // The scheme as written: the parsed one is lower-cased.
    bool local = url->absoluteString().starts_with("http:");
    return {std::move(*url), local};
}

ListenerServiceSources ListenerServiceSources::process() {
    return {[](std::string_view name) -> std::optional<std::string> {
                const char* value = std::getenv(std::string(name).c_str());
                if (value == nullptr) return std::nullopt;
                return std::string(value);
            },
            liveTransportTestPolicy()};
}

RendezvousTransport listenerServiceTransport(const ListenerServiceSources& sources) {
    auto base = resolveListenerServiceBase(sources.environment(serviceURLVariable));
    RendezvousTransportOptions options;
    if (base.url.scheme() == "https") options.mapping = TraversalMappingProvider::udp();
    auto transport = RendezvousTransport::fromBaseURL(base.url, base.allowLocalHTTP, std::move(options));
    transport.testPolicy = sources.testPolicy();
    return transport;
}

}  // namespace vantely
