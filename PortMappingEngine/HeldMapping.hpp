#pragma once

#include <memory>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "PortMapping/MappingLease.hpp"
#include "PortMappingEngine/HeldMappingUpdate.hpp"
#include "PortMappingEngine/RemovalOutcome.hpp"

namespace vantely {

class MappingJournal;

/// The live handle of one mapping that an adapter installed and keeps alive
/// (renewals, sessions, the system request). Handed over inside an installed
/// attempt; from then on the coordinator's slot holds the only long-lived
/// reference and is the only caller of release(). Held by std::shared_ptr and
/// compared by identity. Safe to use from several tasks.
class HeldMapping {
public:
    virtual ~HeldMapping() = default;

    /// The current lease.
    virtual MappingLease lease() const = 0;
    /// The operation of the mapping's journal record.
    virtual UUID operation() const = 0;
    /// Unbounded, with one reader: the coordinator's watcher.
    virtual runtime::AsyncStream<HeldMappingUpdate> updates() const = 0;
    /// Gives the mapping up, journaling the clean-up first (finished when the
    /// router confirmed it, else cleanupPending with the bound known).
    /// Called once. Never throws.
    virtual runtime::asio::awaitable<RemovalOutcome> release(std::shared_ptr<MappingJournal> journal) = 0;
};

}  // namespace vantely
