#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "PortMapping/MappingIntent.hpp"
#include "PortMapping/ProviderKind.hpp"
#include "PortMappingCore/RouterProduct.hpp"
#include "PortMappingEngine/AttemptOutcome.hpp"
#include "PortMappingEngine/JournalRecord.hpp"
#include "PortMappingEngine/ProviderContext.hpp"
#include "PortMappingEngine/ProviderOwnership.hpp"
#include "PortMappingEngine/RemovalOutcome.hpp"

namespace vantely {

class MappingJournal;

/// One way of asking a router for a mapping, as the coordinator drives it.
/// Nothing here throws: every failure is an outcome. Every router side
/// effect is journaled before it is attempted, and an adapter whose journal
/// refuses sends nothing. Held by std::shared_ptr; safe to use from several
/// tasks; attempt and remove never keep the coordinator's strand while they
/// wait.
class MappingProvider {
public:
    virtual ~MappingProvider() = default;

    virtual ProviderKind kind() const = 0;

    /// Tries to install a mapping for `intent` on the context's router, asking
    /// for `requestedLifetime` seconds. The coordinator counts the intent's
    /// domain busy meanwhile. A cancelled caller still gets an outcome that
    /// tells the router's state truthfully.
    virtual runtime::asio::awaitable<AttemptOutcome> attempt(MappingIntent intent, std::uint32_t requestedLifetime,
                                                             ProviderContext context,
                                                             std::shared_ptr<MappingJournal> journal) = 0;

    /// Whether this provider can remove a side effect of this ownership.
    virtual bool owns(const ProviderOwnership& ownership) const = 0;

    /// Undoes a journaled side effect that no held mapping owns, under the
    /// context of the current plan that matches the record's network; brings
    /// the record up to date itself (finished, or cleanupPending with the
    /// bound it learnt).
    virtual runtime::asio::awaitable<RemovalOutcome> remove(JournalRecord record, ProviderContext context,
                                                            std::shared_ptr<MappingJournal> journal) = 0;

    /// The router's product as far as this provider knows it; only the
    /// coordinator's gap reports read it.
    virtual std::optional<RouterProduct> routerProduct() const { return std::nullopt; }
};

}  // namespace vantely
