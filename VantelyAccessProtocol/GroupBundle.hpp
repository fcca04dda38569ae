#pragma once

#include <map>
#include <optional>
#include <vector>

#include "VantelyAccessProtocol/PairingRecords.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

namespace vantely {

/// What a successful replay of a group's history yields. It has no JSON form:
/// the bundle is what is stored and exchanged.
struct VerifiedDeviceGroup {
    UUID id;
    PairingDevice administrator;
    UUID hostID;
    /// Number of changes + 1; the next change names it as its previous revision.
    std::uint64_t revision = 1;
    /// Administrator first (unless revoked), then admitted devices in order.
    std::vector<PairingDevice> members;
    /// Host identity granted to each admitted device.
    std::map<UUID, UUID> hostGrants;
    /// SHA-256 of the bundle's canonical JSON; the next change names it.
    Bytes digest;

    std::vector<PairingDevice> macMembers() const;
    /// The administrator is reached under the group's host id, any other Mac under its own id.
    UUID hostIdentity(const UUID& deviceID) const;
    /// The first Mac member reached under `hostID`.
    std::optional<PairingDevice> hostDevice(const UUID& hostID) const;
    /// The member with this id and this key, if there is one.
    const PairingDevice* memberWithKey(const UUID& deviceID, const Bytes& publicKey) const;
    /// A member with this id and key exists, and a Mac answers for `hostID`.
    bool authorizes(const PairingDevice& device, const UUID& hostID) const;
    bool isEmpty() const { return members.empty(); }

    friend bool operator==(const VerifiedDeviceGroup&, const VerifiedDeviceGroup&) = default;
};

/// A group's whole signed history: the genesis and every change, oldest first.
struct GroupBundle {
    static constexpr std::size_t maximumChanges = 128;
    static constexpr std::size_t maximumMembers = 32;

    SignedPairing<GroupGenesis> genesis;
    std::vector<SignedPairing<PolicyMutation>> changes;

    /// Replays the history from the genesis; fails with the first broken rule.
    VerifiedDeviceGroup verify() const;

    /// Fails with `conflict` unless `candidate` continues `previous`: the same
    /// genesis payload and every earlier change unchanged. Signatures are not checked.
    static void ensureExtends(const GroupBundle& candidate, const GroupBundle& previous);

    static constexpr auto codingFields() {
        return std::tuple{coding::field("genesis", &GroupBundle::genesis),
                          coding::field("changes", &GroupBundle::changes)};
    }
};

}  // namespace vantely
