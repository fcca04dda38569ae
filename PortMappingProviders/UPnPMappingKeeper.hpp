#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "PortMapping/OwnershipDomain.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingEngine/HeldMappingUpdate.hpp"
#include "PortMappingProviders/UPnPMapperFunctions.hpp"
#include "PortMappingProviders/UPnPProviderEnvironment.hpp"

// Keeps one installed UPnP port mapping alive: the gateway renews nothing by
// itself, so the keeper renews the entry once half its lease has run (never
// sooner than 30 s after it was verified), reads it back every verification
// interval in between, follows the router's connection status and external
// address, and reports what it learns. A renewal the router could not carry
// out is retried after 5 s, doubling up to the verification interval; the
// mapping is suspended once its lease ran out and given up as lost once it
// has been out for as long as the lease (at least 120 s). The stream ends
// with the keeper, after `lost` or by cancellation.

namespace vantely {

class MappingJournal;

class UPnPMappingKeeper {
public:
    /// The mapping as last verified; the keeper replaces it after each
    /// renewal, the release reads it once the keeper ended.
    using CurrentMapping = runtime::LockedState<UPnPMapping>;

    struct Parameters {
        std::shared_ptr<CurrentMapping> current;
        UPnPMapperFunctions mapper;
        UUID operation;
        std::shared_ptr<MappingJournal> journal;
        OwnershipDomain domain;
        NetworkGeneration generation;
        runtime::Clock::duration verification;
        runtime::AsyncStream<HeldMappingUpdate> updates;
        UPnPProviderEnvironment environment;
    };

    explicit UPnPMappingKeeper(Parameters parameters);

    /// Runs until `lost` was sent or the task is cancelled; finishes the stream.
    runtime::asio::awaitable<void> run();

private:
    enum class Flavour { renewal, check };
    enum class Step { goOn, end };

    runtime::asio::awaitable<void> keep();
    runtime::Clock::duration nextWait(const UPnPMapping& mapping) const;
    runtime::asio::awaitable<Step> renew(const UPnPMapping& mapping);
    runtime::asio::awaitable<Step> readBack(const UPnPMapping& mapping);
    /// After a deferred renewal: whether the mapping is to be given up.
    Step deferred(const UPnPMapping& mapping);
    runtime::asio::awaitable<void> reportRouterState(Flavour flavour, const UPnPMapping& mapping);
    runtime::asio::awaitable<void> refreshGrant(const UPnPMapping& mapping);
    UPnPRenewalJournal renewalJournal() const;
    void send(HeldMappingUpdate::Value update);
    void sendChanged(const UPnPMapping& mapping, const std::optional<ExternalAddressReport>& report);
    void suspend();

    Parameters parameters_;
    std::optional<ExternalAddressReport> lastReport_;
    bool suspended_ = false;
    int failedChecks_ = 0;
    bool retrying_ = false;
    runtime::Clock::duration retryWait_{};
};

}  // namespace vantely
