#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"

// The catalog's state and its rules, apart from the lock and the observers'
// streams: only the catalog includes this header.

namespace vantely {

struct LinkConnectivityCatalog::State {
    using Relay = LinkConnectivitySnapshot::Relay;

    UUID process = UUID::random();
    std::uint64_t revision = 0;
    std::map<UUID, Record> records;
    std::map<UUID, RevisionStream::Continuation> observers;
    /// Some listener ended while its routing was active; never cleared.
    bool cleanup = false;
    /// A listener whose relay failed was removed, and none registered since.
    bool relayFailed = false;
    double lastConnectionActivityUptime = 0;

    void registerListener(const UUID& listener);
    void updateRelay(Relay relay, const UUID& listener);
    void updateRouting(const ListenerRoutingState& routing, const UUID& listener);
    /// `now` is the uptime at which the change counts as connection activity.
    void updatePeer(std::optional<Connection> kind, const UUID& connection, const UUID& listener, double now);
    void remove(const UUID& listener, bool failed, double now);

    LinkConnectivitySnapshot snapshot() const;

private:
    Record* recordOf(const UUID& listener);
    void noteConnectionActivity(double now);
};

}  // namespace vantely
