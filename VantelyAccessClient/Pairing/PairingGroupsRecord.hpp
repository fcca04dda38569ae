#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"

namespace vantely {

/// The device groups a pairing keychain keeps in its "groups-v1" item: the
/// owner group (the one this device created, or a Mac's host group it took
/// over) and the other groups it belongs to, in the order they were stored,
/// one bundle per group. The rules of a save live here, apart from the item.
/// Errors are PairingFailure unless said otherwise.
struct PairingGroupsRecord {
    static constexpr std::size_t maximumJoined = 32;

    std::optional<GroupBundle> owner;
    std::vector<GroupBundle> joined;

    /// Decodes stored item data (unknown keys ignored, "owner" absent or null
    /// for none) and verifies the owner bundle, then each joined one: the
    /// decoder's error, or the first bundle's verification error, unchanged.
    static PairingGroupsRecord decodeVerified(ByteView data);
    /// Canonical JSON: "joined" before "owner", which is left out when absent.
    Bytes encoded() const;

    /// This record with `bundle` stored as the owner (it must extend the
    /// stored owner, whatever its group: `conflict`) or as a joined group (it
    /// must extend the first joined bundle of its group, which it replaces at
    /// the end of the list; `capacity` when 32 other groups are joined). The
    /// bundle itself is not verified here.
    PairingGroupsRecord savingGroup(const GroupBundle& bundle, bool asOwner) const;
    /// This record with `bundle` as the owner whatever the owner was: it must
    /// extend the stored owner of its group and the first joined bundle of its
    /// group (`conflict`); an owner of another group moves to the end of the
    /// joined list (`capacity` when 32 bundles of other groups are joined, the
    /// new group's still among them), and then the new group leaves the list.
    PairingGroupsRecord replacingOwner(const GroupBundle& bundle) const;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("owner", &PairingGroupsRecord::owner),
                          coding::field("joined", &PairingGroupsRecord::joined)};
    }
};

/// The group of a bundle: the group identifier of its genesis.
inline const UUID& groupOf(const GroupBundle& bundle) { return bundle.genesis.payload.groupID; }

}  // namespace vantely
