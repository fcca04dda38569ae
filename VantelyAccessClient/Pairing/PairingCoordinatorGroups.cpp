/*
 * Lists the groups this device belongs to and handles revoking members, leaving, dissolving and
 * starting a new owner group. Listings verify the stored bundles and leave out groups without this
 * device; the refreshing calls ask the service first and fall back on the stored bundle. Revoking,
 * leaving and dissolving become policy changes for mutateGroupOnActor, which signs and sends them.
 */
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Pairing/PairingBundleChecks.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"

// What the devices screen reads and changes: the groups this device is a
// member of, removing members, leaving, dissolving, starting afresh.

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<std::vector<VerifiedDeviceGroup>> PairingCoordinator::joinedGroups() {
    return actor_.run([this]() -> asio::awaitable<std::vector<VerifiedDeviceGroup>> {
        auto bundles = co_await storage_.loadJoined();
        std::vector<VerifiedDeviceGroup> groups;
        // With nothing stored, the signer is not asked for an identity.
        if (bundles.empty()) co_return groups;
        auto device = co_await signer_.identity();
        for (const auto& bundle : bundles) {
            auto group = bundle.verify();
            // A group that no longer holds this device is only left out of the list; its stored
            // bundle is not touched.
            if (isMember(group, device)) groups.push_back(std::move(group));
        }
        co_return groups;
    });
}

asio::awaitable<std::vector<VerifiedDeviceGroup>> PairingCoordinator::refreshJoinedGroups() {
    return actor_.run([this] { return refreshJoinedGroupsOnActor(); });
}

asio::awaitable<std::vector<VerifiedDeviceGroup>> PairingCoordinator::refreshJoinedGroupsOnActor() {
    // Fetched before the loop because a cancelled refresh may surface as some other exception; the
    // token still reveals it.
    auto token = co_await runtime::currentCancellation();
    auto device = co_await signer_.identity();
    auto bundles = co_await storage_.loadJoined();
    std::vector<VerifiedDeviceGroup> groups;
    for (auto& bundle : bundles) {
        try {
            // The assignment happens only when the refresh succeeds, so after a failure bundle
            // still holds the stored version that is verified below.
            bundle = co_await refreshGroupOnActor(groupOf(bundle));
        } catch (...) {
            // Cancellation ends the list; any other failure keeps the stored bundle.
            if (token.isCancelled() || runtime::isTaskCancellation(std::current_exception())) throw;
        }
        auto group = bundle.verify();
        if (isMember(group, device)) groups.push_back(std::move(group));
    }
    co_return groups;
}

asio::awaitable<std::optional<VerifiedDeviceGroup>> PairingCoordinator::currentOwnerGroup() {
    return actor_.run([this] { return currentOwnerGroupOnActor(); });
}

asio::awaitable<std::optional<VerifiedDeviceGroup>> PairingCoordinator::currentOwnerGroupOnActor() {
    auto stored = co_await storage_.loadOwner();
    if (!stored) co_return std::nullopt;
    // Asked before the refresh: after a cancelled refresh nothing more is awaited.
    auto device = co_await signer_.identity();
    GroupBundle bundle = *stored;
    try {
        bundle = co_await refreshGroupOnActor(groupOf(*stored));
    } catch (...) {
        // Whatever the refresh met, cancellation included, the stored group answers.
    }
    auto group = bundle.verify();
    // An empty result therefore means either no stored owner group or one this device is no longer
    // in.
    if (!isMember(group, device)) co_return std::nullopt;
    co_return group;
}

asio::awaitable<PairingDevice> PairingCoordinator::localDevice() {
    return actor_.run([this]() -> asio::awaitable<PairingDevice> {
        auto device = co_await signer_.identity();
        co_return device;
    });
}

// Without a groupID, mutateGroupOnActor applies the change to the stored owner group.
asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::revokeMember(UUID deviceID, std::optional<UUID> groupID) {
    return actor_.run([this, deviceID, groupID] {
        return mutateGroupOnActor(groupID, PolicyMutation::Revoke{deviceID});
    });
}

asio::awaitable<void> PairingCoordinator::leaveGroup(UUID groupID) {
    return actor_.run([this, groupID]() -> asio::awaitable<void> {
        auto device = co_await signer_.identity();
        // Leaving is revoking oneself, so it follows the same signing, sending and retry path as
        // removing another member.
        auto leaving = mutateGroupOnActor(groupID, PolicyMutation::Revoke{device.id});
        co_await std::move(leaving);
    });
}

asio::awaitable<void> PairingCoordinator::dissolveGroup(UUID groupID) {
    return actor_.run([this, groupID]() -> asio::awaitable<void> {
        auto dissolving = mutateGroupOnActor(groupID, PolicyMutation::Dissolve{});
        co_await std::move(dissolving);
    });
}

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::startNewOwnerGroup() {
    return actor_.run([this] { return startNewOwnerGroupOnActor(); });
}

asio::awaitable<VerifiedDeviceGroup> PairingCoordinator::startNewOwnerGroupOnActor() {
    auto device = co_await signer_.identity();
    // Membership decides, not the mere presence of a stored group: one this device has left may be
    // replaced.
    if (auto stored = co_await storage_.loadOwner()) {
        // A device leaves or dissolves its owner group before it starts another.
        require(!hasMemberWithID(stored->verify(), device.id), PairingError::conflict);
    }
    auto making = newOwnerBundle(std::move(device));
    auto bundle = co_await std::move(making);
    auto replacing = storage_.replaceOwner(std::move(bundle));
    co_await std::move(replacing);
    // Both fields describe the replaced group. Left set, they would make prepareHostOnActor return
    // that old group instead of registering the new one.
    preparedHost_ = false;
    ownerGroup_.reset();
    auto prepared = co_await prepareHostOnActor();
    co_return prepared;
}

}  // namespace vantely
