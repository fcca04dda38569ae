#pragma once

#include <memory>
#include <optional>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingEngine/HeldMapping.hpp"
#include "PortMappingProviders/UPnPMappingKeeper.hpp"

// An installed, read-back-verified UPnP port mapping as the coordinator holds
// it: a keeper task renews and watches it (UPnPMappingKeeper), and release
// deletes the entry at the router with the clean-up journaled first. The
// gateway state of the adapter is not touched here.

namespace vantely {

class UPnPHeldMapping final : public HeldMapping {
public:
    using CurrentMapping = UPnPMappingKeeper::CurrentMapping;

    struct Parameters {
        UPnPMapping mapping;
        /// The attempt's copy of the gateway's mapper, asking for the requested lifetime.
        UPnPMapperFunctions mapper;
        UUID operation;
        OwnershipDomain domain;
        std::shared_ptr<MappingJournal> journal;
        NetworkGeneration generation;
        runtime::Clock::duration verification;
        UPnPProviderEnvironment environment;
    };

    /// Starts the keeper.
    explicit UPnPHeldMapping(Parameters parameters);
    /// Cancels the keeper; nothing is journaled or sent.
    ~UPnPHeldMapping() override;
    UPnPHeldMapping(const UPnPHeldMapping&) = delete;
    UPnPHeldMapping& operator=(const UPnPHeldMapping&) = delete;

    MappingLease lease() const override { return lease_; }
    UUID operation() const override { return operation_; }
    runtime::AsyncStream<HeldMappingUpdate> updates() const override { return updates_; }
    /// Ends the keeper, then deletes the entry: removed when the router no
    /// longer holds it, else unconfirmed (the record stays cleanupPending).
    runtime::asio::awaitable<RemovalOutcome> release(std::shared_ptr<MappingJournal> journal) override;

private:
    const MappingLease lease_;
    const runtime::AsyncStream<HeldMappingUpdate> updates_;
    const UUID operation_;
    const UPnPMapperFunctions mapper_;
    const std::shared_ptr<CurrentMapping> current_;
    runtime::LockedState<std::optional<runtime::Task<void>>> keeper_;
};

}  // namespace vantely
