#pragma once

#include <functional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Relay/PairingPersistence.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely {

/// This Mac's standing in its device group, as its persistent relay standby
/// asks for it: the group and this device are read afresh on every question,
/// so a changed policy counts from the next one. Errors of the two sources
/// pass on unchanged.
struct PairedHostMembership {
    using GroupSource = std::function<runtime::asio::awaitable<VerifiedDeviceGroup>()>;

    /// The enrolled group's current policy.
    GroupSource loadGroup;
    /// This device's record (the signer's identity).
    std::function<runtime::asio::awaitable<PairingDevice>()> loadDevice;

    // Both take the membership by value: the standby that asks may go while they wait.

    /// The route this Mac is published under: its group and its host
    /// identity in it. PairingError::unauthorized unless this device, with
    /// its current key, is a Mac member of the group.
    static runtime::asio::awaitable<AccessRoute> route(PairedHostMembership membership);
    /// Refuses (PairingError::unauthorized) a relay allocation whose
    /// controller the group does not authorize for this Mac.
    static runtime::asio::awaitable<void> verify(PairedHostMembership membership, RelayAllocation allocation);

    /// The group whose owner bundle `persistence` holds, replayed on every
    /// call: PairingError::unauthorized when none is stored; the store's and
    /// the replay's errors pass on.
    static GroupSource enrolledGroup(PairingPersistence persistence);
};

}  // namespace vantely
