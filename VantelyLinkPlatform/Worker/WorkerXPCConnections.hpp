#pragma once

#include <optional>
#include <unordered_map>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkPlatform/Worker/WorkerConnectionInvalidator.hpp"

namespace vantely {

/// The open control connections, each under a fresh random identifier, until
/// the server stops for good. Connections taken out of the table are ended
/// after its lock is released, so no end handler runs under it. Any thread.
class WorkerXPCConnections {
public:
    /// The connection's identifier; nothing (and not kept) once stopped.
    std::optional<UUID> insert(WorkerConnectionInvalidator invalidator);
    /// Forgets the entry, if there is one.
    void remove(const UUID& id);
    /// Takes the entry out and ends its connection, if there is one.
    void invalidate(const UUID& id);
    /// Stops the table for good and ends every connection in it.
    void invalidateAll();

private:
    /// The entry of `id`, out of the table.
    std::optional<WorkerConnectionInvalidator> take(const UUID& id);

    struct State {
        bool stopped = false;
        std::unordered_map<UUID, WorkerConnectionInvalidator> values;
    };

    runtime::LockedState<State> state_;
};

}  // namespace vantely
