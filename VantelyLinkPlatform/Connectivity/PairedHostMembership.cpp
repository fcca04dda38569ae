/*
 * Answers which route this Mac is published under and whether a relay allocation may use it, in
 * both cases by loading the group first, then the device, and testing one against the other.
 * Nothing is cached between calls, and a failed test leaves the coroutine through require.
 */
#include "VantelyLinkPlatform/Connectivity/PairedHostMembership.hpp"

#include <algorithm>

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

// Takes the closure by value: the coroutine frame then keeps it alive across the await, even if
// the GroupSource that started the load is gone.
runtime::asio::awaitable<VerifiedDeviceGroup> loadEnrolledGroup(PairingPersistence::LoadOwner loadOwner) {
    auto loading = loadOwner();
    std::optional<GroupBundle> bundle = co_await std::move(loading);
    require(bundle.has_value(), PairingError::unauthorized);
    co_return bundle->verify();
}

}  // namespace

PairedHostMembership::GroupSource PairedHostMembership::enrolledGroup(PairingPersistence persistence) {
    return [loadOwner = std::move(persistence.loadOwner)] { return loadEnrolledGroup(loadOwner); };
}

runtime::asio::awaitable<AccessRoute> PairedHostMembership::route(PairedHostMembership membership) {
    auto loadingGroup = membership.loadGroup();
    VerifiedDeviceGroup group = co_await std::move(loadingGroup);
    auto loadingDevice = membership.loadDevice();
    PairingDevice device = co_await std::move(loadingDevice);
    auto macs = group.macMembers();
    // Id and key must match in the same Mac entry, so a device that kept its id but has a new key
    // is refused until the group lists that key.
    bool member = std::any_of(macs.begin(), macs.end(), [&](const PairingDevice& mac) {
        return mac.id == device.id && mac.publicKey == device.publicKey;
    });
    require(member, PairingError::unauthorized);
    co_return AccessRoute{AccessRoute::Paired{group.id, group.hostIdentity(device.id)}};
}

runtime::asio::awaitable<void> PairedHostMembership::verify(PairedHostMembership membership,
                                                            RelayAllocation allocation) {
    auto loadingGroup = membership.loadGroup();
    VerifiedDeviceGroup group = co_await std::move(loadingGroup);
    auto loadingDevice = membership.loadDevice();
    PairingDevice device = co_await std::move(loadingDevice);
    require(group.authorizes(allocation.request.payload.device, group.hostIdentity(device.id)),
            PairingError::unauthorized);
}

}  // namespace vantely
