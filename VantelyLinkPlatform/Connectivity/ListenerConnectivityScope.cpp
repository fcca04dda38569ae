/*
 * Keeps one listener's record in the connectivity catalog in step with its relay sessions and
 * accepted connections. Tunnel ports and paths arrive per relay session, connections arrive
 * through track(), and the maps in State join them, so a later path report can reclassify
 * connections already counted. Reports pass through whileOpen(), which drops them before start()
 * and after close(). State sits in a shared block that close observers reach weakly, so a
 * connection may close after the scope is gone.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerConnectivityScope.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerEndpointClassification.hpp"

namespace vantely {

namespace {

LinkConnectivitySnapshot::Relay scopeRelayOf(RelayHostAvailability availability) {
    using Relay = LinkConnectivitySnapshot::Relay;
    switch (availability) {
    case RelayHostAvailability::inactive: return Relay::inactive;
    case RelayHostAvailability::connecting: return Relay::connecting;
    case RelayHostAvailability::standingBy: return Relay::standingBy;
    case RelayHostAvailability::unavailable: return Relay::unavailable;
    }
    // Reached only by a value outside the enumerators above. With no default case, a compiler can
    // warn when a new enumerator is left unhandled.
    return Relay::unavailable;
}

}  // namespace

// Guarded by Shared::mutex. started and closed only ever go from false to true, which gives each
// scope a single open period.
struct ListenerConnectivityScope::State {
    bool started = false;
    bool closed = false;
    /// The relay was once reported unavailable.
    bool failed = false;
    /// Local port of each relay tunnel's loopback leg, to its relay session.
    std::map<std::uint16_t, UUID> relayPorts;
    /// The latest path of each relay session.
    std::map<UUID, PeerCarriagePath> paths;
    /// The relay session each connection arrived through.
    std::map<UUID, UUID> peerSessions;
    /// Relay sessions that ended, oldest first.
    std::deque<UUID> retired;

    bool isOpen() const { return started && !closed; }
    // A linear search is enough, as the list is trimmed to retiredSessionLimit entries on each
    // addition.
    bool isRetired(const UUID& session) const {
        return std::find(retired.begin(), retired.end(), session) != retired.end();
    }
};

// id and catalog never change after construction, so they are read without the lock; state is not.
struct ListenerConnectivityScope::Shared {
    const UUID id = UUID::random();
    const std::shared_ptr<LinkConnectivityCatalog> catalog;
    // Taken before the catalog's lock, never after it.
    std::mutex mutex;
    State state;

    explicit Shared(std::shared_ptr<LinkConnectivityCatalog> catalog) : catalog(std::move(catalog)) {}

    /// Runs `body` under the lock while the scope is started and not closed.
    template <class Body>
    void whileOpen(Body&& body) {
        // The mutex is not recursive, and the lock is held through the catalog calls made in
        // `body`. Nothing called from there may come back into this scope on the same thread.
        std::lock_guard lock(mutex);
        if (state.isOpen()) body(state);
    }

    // Drops the session link and the catalog entry under one lock, so reportPath() cannot find the
    // connection in between and report it again. After close() this does nothing, as the whole
    // record has been removed already.
    void forget(const UUID& connection) {
        whileOpen([&](State& current) {
            current.peerSessions.erase(connection);
            catalog->updatePeer(std::nullopt, connection, id);
        });
    }
};

ListenerConnectivityScope::ListenerConnectivityScope(std::shared_ptr<LinkConnectivityCatalog> catalog)
    : shared_(std::make_shared<Shared>(std::move(catalog))) {}

ListenerConnectivityScope::~ListenerConnectivityScope() { close(); }

const UUID& ListenerConnectivityScope::id() const { return shared_->id; }

void ListenerConnectivityScope::start() {
    std::lock_guard lock(shared_->mutex);
    State& state = shared_->state;
    // A close() that came before start() is final too: nothing is registered then, and close() has
    // made no catalog call.
    if (state.closed || state.started) return;
    state.started = true;
    shared_->catalog->registerListener(shared_->id);
}

void ListenerConnectivityScope::close() {
    std::lock_guard lock(shared_->mutex);
    State& state = shared_->state;
    if (state.closed) return;
    // Set under the lock before the record is removed, so a report waiting for the lock finds the
    // scope closed and cannot touch the removed record.
    state.closed = true;
    state.relayPorts.clear();
    if (state.started) shared_->catalog->remove(shared_->id, state.failed);
}

void ListenerConnectivityScope::reportRelay(RelayHostAvailability availability) {
    shared_->whileOpen([&](State& state) {
        // Never reset: a relay that goes unavailable and then stands by again still makes close()
        // pass true to the catalog.
        if (availability == RelayHostAvailability::unavailable) state.failed = true;
        shared_->catalog->updateRelay(scopeRelayOf(availability), shared_->id);
    });
}

void ListenerConnectivityScope::reportRelayPort(std::optional<std::uint16_t> port, const UUID& session) {
    shared_->whileOpen([&](State& state) {
        // A session holds one port at most, so its old port goes first. This also makes room: with
        // 8 ports held, a session changing its port drops to 7 and the new one fits, while a ninth
        // session is turned away.
        std::erase_if(state.relayPorts, [&](const auto& entry) { return entry.second == session; });
        if (!port) {
            state.paths.erase(session);
            // Remembered so that a path report arriving after the end cannot bring the session
            // back into `paths`. Its connections stay in peerSessions with their last kind until
            // they close.
            state.retired.push_back(session);
            while (state.retired.size() > retiredSessionLimit) state.retired.pop_front();
            return;
        }
        if (state.relayPorts.size() < maximumRelayPorts) state.relayPorts.insert_or_assign(*port, session);
    });
}

void ListenerConnectivityScope::reportPath(const PeerCarriagePath& path, const UUID& session) {
    shared_->whileOpen([&](State& state) {
        if (state.isRetired(session)) return;
        // The limit applies to new sessions only; one of the 8 already held can still change its
        // path.
        if (!state.paths.contains(session) && state.paths.size() >= maximumRelayPaths) return;
        state.paths.insert_or_assign(session, path);
        // One path report reclassifies every connection of the session. If two connections came
        // through it and its path turns from relay to direct TCP, both are updated to direct.
        const auto kind = connectionOverPath(path);
        for (const auto& [connection, through] : state.peerSessions)
            if (through == session) shared_->catalog->updatePeer(kind, connection, shared_->id);
    });
}

void ListenerConnectivityScope::reportRouting(const ListenerRoutingState& routing) {
    shared_->whileOpen([&](State&) { shared_->catalog->updateRouting(routing, shared_->id); });
}

void ListenerConnectivityScope::track(PeerTLSConnection& connection) {
    const auto endpoint = connection.remoteEndpoint();
    // Made here for accounting alone: it is the key in both peerSessions and the catalog, and the
    // close observer carries it to find the entry again.
    const UUID connectionID = UUID::random();
    shared_->whileOpen([&](State& state) {
        auto kind = classifyListenerEndpoint(endpoint, state.relayPorts);
        if (endpoint) {
            if (auto relayed = state.relayPorts.find(endpoint->port); relayed != state.relayPorts.end()) {
                const UUID session = relayed->second;
                state.peerSessions.insert_or_assign(connectionID, session);
                // The path may have been reported before this connection was accepted.
                // reportPath() only reaches connections already in peerSessions, so the known path
                // has to be applied here.
                if (auto path = state.paths.find(session); path != state.paths.end())
                    kind = connectionOverPath(path->second);
            }
        }
        shared_->catalog->updatePeer(kind, connectionID, shared_->id);
    });
    // Held weakly: a connection may outlive its listener's scope.
    auto forget = [weakShared = std::weak_ptr(shared_), connectionID] {
        if (const auto shared = weakShared.lock()) shared->forget(connectionID);
    };
    // A connection that holds its limit of observers is not counted at all.
    if (!connection.addCloseObserver(forget)) forget();
}

}  // namespace vantely
