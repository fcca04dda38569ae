#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "PortMapping/MappingIntent.hpp"
#include "PortMappingEngine/DemandID.hpp"

namespace vantely {

class MappingCoordinator;

/// One client's wish for a mapping, as the coordinator handed it out: while
/// the handle lives the coordinator keeps a slot for its key. Move-only; the
/// demand is withdrawn once, by release() or, when the handle is dropped, by
/// a task the destructor starts (it never blocks). Withdrawing a demand the
/// coordinator no longer knows does nothing.
class MappingDemand {
public:
    MappingDemand(MappingIntent intent, DemandID id, std::shared_ptr<MappingCoordinator> coordinator);
    MappingDemand(MappingDemand&& other) noexcept = default;
    /// Withdraws the demand held before, as dropping it would.
    MappingDemand& operator=(MappingDemand&& other) noexcept;
    MappingDemand(const MappingDemand&) = delete;
    MappingDemand& operator=(const MappingDemand&) = delete;
    ~MappingDemand();

    /// The intent as demanded (a shared slot may carry an earlier demand's).
    const MappingIntent& intent() const { return intent_; }
    DemandID id() const { return id_; }

    /// Withdraws the demand and returns once the coordinator has processed
    /// it; the handle is empty from the call on.
    runtime::asio::awaitable<void> release();

private:
    /// Holds the coordinator until the withdrawal has been processed.
    static runtime::asio::awaitable<void> withdrawFrom(std::shared_ptr<MappingCoordinator> coordinator, DemandID id);
    void withdrawInBackground();

    MappingIntent intent_;
    DemandID id_;
    std::shared_ptr<MappingCoordinator> coordinator_;
};

}  // namespace vantely
