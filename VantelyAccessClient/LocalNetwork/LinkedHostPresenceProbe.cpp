/*
 * Turns one route resolution into an optional date: it builds a resolver for the paired route from
 * the probe's own transport, signer and clock, awaits it and converts the lease expiry to a time
 * point.
 */
#include "VantelyAccessClient/LocalNetwork/LinkedHostPresenceProbe.hpp"

#include "VantelyAccessClient/Routes/DirectRouteResolver.hpp"

namespace vantely {

runtime::asio::awaitable<std::optional<std::chrono::system_clock::time_point>> LinkedHostPresenceProbe::leaseExpiry(
    UUID groupID, UUID hostID, PairingDevice host) const {
    using namespace std::chrono;
    // Drops the fraction of a second: 12.9 seconds since the epoch are read as 12. The closure
    // holds its own copy of the clock and does not refer to the probe.
    auto wholeSeconds = [now = now] { return duration_cast<seconds>(now().time_since_epoch()).count(); };
    const DirectRouteResolver resolver{transport,
                                       AccessRoute{AccessRoute::Paired{groupID, hostID}},
                                       std::move(host),
                                       signer,
                                       std::nullopt,
                                       wholeSeconds,
                                       [](const DirectRouteDiscoveryDiagnostics&) {}};
    try {
        auto resolving = resolver.resolve();
        DirectRouteResolution resolution = co_await std::move(resolving);
        // The resolver accepts only leases that end within 90 seconds of now,
        // so the date is always representable.
        co_return system_clock::time_point(seconds(resolution.presence.expiresAt));
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace vantely
