#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingEngine/HeldMapping.hpp"
#include "PortMappingEngine/JournalRecord.hpp"
#include "PortMappingProviders/SystemNATEnvironment.hpp"
#include "SystemNATProvider/SystemNATMapping.hpp"
#include "SystemNATProvider/SystemNATPortMapping.hpp"

namespace vantely {

/// A mapping the system's NAT service holds for us, for as long as this
/// object keeps its system request open. A heartbeat moves the installed
/// record's updatedAt, from which its computed bound is measured, and a
/// watcher turns the service's later answers into updates: `changed` for a
/// new external address or port, `lost(routerMayHold: true)` for an answer
/// without a mapping, and the end of the updates when the answers end. It
/// never reports `suspended`, and never rewrites the record or its lease.
///
/// release() journals the bound first, then ends the request: the system
/// mapping is never deleted, only left to expire. Dropped without release,
/// it ends the request and writes nothing, so the record stays installed
/// until the reconciliation meets it.
class SystemHeldMapping final : public HeldMapping {
public:
    /// Starts the heartbeat (every `heartbeat`) and the watcher over the
    /// rest of `handle`'s events, `first` being the answer that installed
    /// `record` in `generation`.
    static std::shared_ptr<SystemHeldMapping> make(JournalRecord record, SystemNATPortMapping handle,
                                                   const SystemNATMapping& first, NetworkGeneration generation,
                                                   std::chrono::seconds heartbeat,
                                                   std::shared_ptr<MappingJournal> journal,
                                                   SystemNATEnvironment environment);
    ~SystemHeldMapping() override;

    MappingLease lease() const override { return lease_; }
    UUID operation() const override { return record_.operation; }
    runtime::AsyncStream<HeldMappingUpdate> updates() const override { return updates_; }
    runtime::asio::awaitable<RemovalOutcome> release(std::shared_ptr<MappingJournal> journal) override;

    /// The lease of an answer of the service: the record's domain, the
    /// answer's address and port, its lifetime as granted.
    static MappingLease leaseOf(const SystemNATMapping& mapping, NetworkGeneration generation,
                                const OwnershipDomain& domain, std::chrono::system_clock::time_point observedAt);

private:
    SystemHeldMapping(JournalRecord record, SystemNATPortMapping handle, MappingLease lease,
                      SystemNATEnvironment environment);

    runtime::asio::awaitable<RemovalOutcome> releaseShielded(std::shared_ptr<MappingJournal> journal);

    const JournalRecord record_;
    const MappingLease lease_;
    const SystemNATEnvironment environment_;
    const runtime::AsyncStream<HeldMappingUpdate> updates_;
    runtime::LockedState<std::optional<SystemNATPortMapping>> handle_;
    runtime::Task<void> watcher_;
    runtime::Task<void> heartbeat_;
};

}  // namespace vantely
