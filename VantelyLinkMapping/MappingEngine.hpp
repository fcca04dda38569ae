#pragma once

#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/MappingObservation.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingProviders/ProviderSelection.hpp"
#include "VantelyLinkMapping/EngineDemand.hpp"

namespace vantely {

/// The port-mapping engine as the service core drives it: demands, following
/// the network, forgetting it, and whether the journal still holds records.
/// Shared between tasks; none of the operations reports an error.
class MappingEngine {
public:
    virtual ~MappingEngine() = default;

    /// Every observation of the engine, in order; the same stream on every read.
    virtual runtime::AsyncStream<MappingObservation> observations() const = 0;
    /// A new demand for `intent`; demands with one transport, port and family share a mapping.
    virtual runtime::asio::awaitable<EngineDemand> demand(MappingIntent intent) = 0;
    /// Follows the network with the providers `selection` allows, until the calling task is cancelled.
    virtual runtime::asio::awaitable<void> follow(ProviderSelection selection) = 0;
    /// Replaces the plan of a network by one without any, returning its
    /// generation; nothing when no network was planned for yet.
    virtual runtime::asio::awaitable<std::optional<NetworkGeneration>> forgetNetwork() = 0;
    /// Whether the journal holds any record.
    virtual runtime::asio::awaitable<bool> hasRecords() = 0;
    /// Ends the engine's own tasks at the end of the process; its mappings
    /// stay journaled for the next process, as after a crash. Afterwards
    /// every operation does nothing.
    virtual runtime::asio::awaitable<void> stop() = 0;
};

}  // namespace vantely
