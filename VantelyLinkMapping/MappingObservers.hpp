#pragma once

#include <map>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkMapping/MappingObserverProxy.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"

namespace vantely {

/// The registry of connected clients, each of which receives every published
/// state from its admission to its end, whether or not it said hello. Any thread.
class MappingObservers {
public:
    void add(const UUID& connection, MappingObserverProxy proxy);
    /// No later broadcast reaches the connection.
    void remove(const UUID& connection);

    /// Pushes `snapshot` to every registered client, encoded once. A state
    /// that cannot be encoded within `maximumReplyBytes` reaches nobody; the
    /// next one is tried afresh. Never waits for a client.
    void broadcast(const MappingStateSnapshot& snapshot);

private:
    runtime::LockedState<std::map<UUID, MappingObserverProxy>> observers_;
};

}  // namespace vantely
