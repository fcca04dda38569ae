/*
 * Ties a client's demand to the life of its handle. A non-null coordinator_ means the demand is
 * still to be withdrawn; each way of withdrawing empties it first, so a second attempt finds
 * nothing to do.
 */
#include "PortMappingEngine/MappingDemand.hpp"

#include <utility>

#include "PortMappingEngine/MappingCoordinator.hpp"

namespace vantely {

MappingDemand::MappingDemand(MappingIntent intent, DemandID id, std::shared_ptr<MappingCoordinator> coordinator)
    : intent_(intent), id_(id), coordinator_(std::move(coordinator)) {}

// The old demand is withdrawn before id_ is overwritten, since the withdrawal needs it.
MappingDemand& MappingDemand::operator=(MappingDemand&& other) noexcept {
    if (this == &other) return *this;
    withdrawInBackground();
    intent_ = other.intent_;
    id_ = other.id_;
    coordinator_ = std::move(other.coordinator_);
    return *this;
}

MappingDemand::~MappingDemand() { withdrawInBackground(); }

runtime::asio::awaitable<void> MappingDemand::release() {
    // Taken now, not when the caller first awaits: the handle is spent by the call.
    return withdrawFrom(std::exchange(coordinator_, nullptr), id_);
}

// Static with its arguments by value, so the handle may be destroyed while the withdrawal is
// suspended.
runtime::asio::awaitable<void> MappingDemand::withdrawFrom(std::shared_ptr<MappingCoordinator> coordinator,
                                                           DemandID id) {
    if (!coordinator) co_return;
    auto withdrawal = coordinator->withdraw(id);
    co_await std::move(withdrawal);
}

void MappingDemand::withdrawInBackground() {
    if (auto coordinator = std::exchange(coordinator_, nullptr)) coordinator->withdrawInBackground(id_);
}

}  // namespace vantely
