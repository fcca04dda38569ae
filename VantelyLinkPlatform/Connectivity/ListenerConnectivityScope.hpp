#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Records/PeerCarriagePath.hpp"
#include "VantelyAccessClient/Relay/RelayHostAvailability.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRoutingState.hpp"

namespace vantely {

class PeerTLSConnection;

/// One host listener's voice in a connectivity catalog: the listener's
/// configuration starts it with the listener and closes it when the listener
/// stops, and passes it the listener's relay presence, relay tunnels and
/// their paths, its routing, and every accepted connection. The scope keeps
/// what it needs to tell a connection that came through a relay tunnel from
/// one that came straight, and keeps the listener's record in the catalog.
///
/// Reports reach the catalog only between `start()` and `close()`; a closed
/// scope never starts again. A scope holds at most 8 relay ports and 8 relay
/// paths and remembers the 16 relay sessions that ended last, so late paths of
/// an ended session are ignored; a surplus is dropped without a word.
///
/// Any thread. Each operation holds the scope's lock while it calls the
/// catalog, so the catalog sees one scope's reports in the order the scope
/// decided them (a connection closing never races a path that reclassifies
/// it back into the record).
class ListenerConnectivityScope {
public:
    static constexpr std::size_t maximumRelayPorts = 8;
    static constexpr std::size_t maximumRelayPaths = 8;
    static constexpr std::size_t retiredSessionLimit = 16;

    /// A fresh id: the key of the listener's record in `catalog`.
    explicit ListenerConnectivityScope(std::shared_ptr<LinkConnectivityCatalog> catalog);
    /// Closes the scope.
    ~ListenerConnectivityScope();
    ListenerConnectivityScope(const ListenerConnectivityScope&) = delete;
    ListenerConnectivityScope& operator=(const ListenerConnectivityScope&) = delete;

    const UUID& id() const;

    /// The listener is up: registers its record, once.
    void start();
    /// The listener is gone: removes its record (when it was started), saying
    /// whether its relay was ever unavailable. A second call does nothing.
    void close();

    /// The listener's relay presence changed.
    void reportRelay(RelayHostAvailability availability);
    /// A relay tunnel of `session` opened its loopback leg from `port`, or,
    /// with no port, the session ended.
    void reportRelayPort(std::optional<std::uint16_t> port, const UUID& session);
    /// The traffic of `session` now runs over `path`: its connections take
    /// the path's kind.
    void reportPath(const PeerCarriagePath& path, const UUID& session);
    /// The listener's routing changed.
    void reportRouting(const ListenerRoutingState& routing);
    /// Counts an accepted connection until it closes.
    void track(PeerTLSConnection& connection);

private:
    struct State;
    struct Shared;
    // Shared so that a connection closing after the scope is gone finds nothing.
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantely
