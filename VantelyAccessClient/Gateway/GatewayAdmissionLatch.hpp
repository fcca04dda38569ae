#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Gateway/GatewayConnectionScope.hpp"

// The admission of every connection of one host gateway. The after-login
// worker closes it from its own executor without entering the gateway's, so
// its whole state is one value behind one lock: whether new connections may
// register, the connections registered while it was open, and an epoch that
// every close raises, which a start or a policy refresh captures to notice a
// close that happened while it waited.

namespace vantely {

class GatewayAdmissionLatch {
public:
    GatewayAdmissionLatch() = default;
    GatewayAdmissionLatch(const GatewayAdmissionLatch&) = delete;
    GatewayAdmissionLatch& operator=(const GatewayAdmissionLatch&) = delete;

    std::int64_t epoch() const;
    bool isOpen() const;
    /// Opens the latch unless its epoch moved from `epoch`; true when it did.
    bool openAt(std::int64_t epoch);
    /// Registers `scope` under `id` while the latch is open; false when it is not.
    bool add(const UUID& id, std::shared_ptr<GatewayConnectionScope> scope);
    void remove(const UUID& id);
    /// Stops new registrations, raises the epoch and closes every registered
    /// scope outside the lock (they stay registered until their connection
    /// removes them). Any thread; closing again raises the epoch again.
    void close();

private:
    struct State {
        std::int64_t epoch = 0;
        bool open = false;
        std::map<UUID, std::shared_ptr<GatewayConnectionScope>> scopes;
    };

    runtime::LockedState<State> state_;
};

}  // namespace vantely
