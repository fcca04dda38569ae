/*
 * Keeps the connected clients in a locked map and hands each published state to them as one shared
 * document. Encoding and pushing happen outside the lock, which covers only changes to the map and
 * copies of it.
 */
#include "VantelyLinkMapping/MappingObservers.hpp"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"

namespace vantely {

void MappingObservers::add(const UUID& connection, MappingObserverProxy proxy) {
    // A second add under the same UUID replaces the earlier proxy.
    observers_.withLock([&](auto& observers) { observers.insert_or_assign(connection, std::move(proxy)); });
}

void MappingObservers::remove(const UUID& connection) {
    // The proxy is released outside the lock: it may hold the connection's last reference.
    auto removed = observers_.withLock([&](auto& observers) {
        auto node = observers.extract(connection);
        return node ? std::optional<MappingObserverProxy>(std::move(node.mapped())) : std::nullopt;
    });
}

void MappingObservers::broadcast(const MappingStateSnapshot& snapshot) {
    std::shared_ptr<const std::string> document;
    try {
        document = std::make_shared<const std::string>(encodeMappingStateSnapshot(snapshot));
    } catch (const std::exception&) {
        return;
    }
    if (document->size() > MappingServiceConfiguration::maximumReplyBytes) return;
    // The copies share ownership of their connections, so a client removed during the pushes below
    // stays alive until they end and may still get this document.
    auto proxies = observers_.withLock([](const auto& observers) {
        std::vector<MappingObserverProxy> copied;
        copied.reserve(observers.size());
        for (const auto& [connection, proxy] : observers) copied.push_back(proxy);
        return copied;
    });
    for (const auto& proxy : proxies) proxy.stateChanged(document);
}

}  // namespace vantely
