#pragma once

// Listeners, routing states and candidates for the connectivity catalog's
// tests, with a catalog on a virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"

namespace vantely::testing {

using CatalogStatus = ListenerRoutingState::Status;
using CatalogConnection = LinkConnectivityCatalog::Connection;

/// A listener (or connection) id of its own for each index; a higher index
/// sorts later.
inline UUID catalogID(std::uint8_t index, std::uint8_t family = 0xA0) {
    UUID::Storage bytes{};
    bytes[0] = family;
    bytes[15] = index;
    return UUID(bytes);
}

inline ListenerDirectCandidate catalogCandidate(MappingProviderKind provider,
                                                std::optional<UpstreamKind> upstream = std::nullopt,
                                                std::uint16_t port = 50100) {
    MappingEndpoint endpoint;
    endpoint.provider = provider;
    endpoint.address = "198.51.100.20";
    endpoint.port = port;
    endpoint.upstream = upstream;
    return {Listener{MappingTransport::tcp, 50000, MappingFamily::ipv4}, endpoint};
}

inline ListenerRoutingState catalogRouting(CatalogStatus status, std::vector<ListenerDirectCandidate> candidates = {}) {
    if (status == CatalogStatus::candidatesAvailable && candidates.empty())
        candidates.push_back(catalogCandidate(MappingProviderKind::pcp));
    return {status, std::move(candidates)};
}

/// A catalog whose uptime is the virtual clock's.
class CatalogFixture : public ::testing::Test {
protected:
    /// Moves the uptime to `seconds`.
    void uptimeAt(double seconds) {
        const auto target =
            std::chrono::duration_cast<runtime::Clock::duration>(std::chrono::duration<double>(seconds));
        virtualClock.advance(target - virtualClock.now().time_since_epoch());
    }

    runtime::VirtualClock virtualClock;
    std::shared_ptr<LinkConnectivityCatalog> catalog = std::make_shared<LinkConnectivityCatalog>(virtualClock.clock());
};

}  // namespace vantely::testing
