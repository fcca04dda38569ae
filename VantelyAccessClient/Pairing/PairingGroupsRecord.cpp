/*
 * Applies changes to the stored device groups as pure functions on a record. Each change copies
 * the record, tests the new bundle against the stored bundles it would supersede, edits the copy
 * and returns it, so a failed test or a full list leaves the original intact. Encoding and
 * decoding turn the same record into item data and back, and decoding verifies what it finds.
 */
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychainItem.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

bool isOfGroup(const GroupBundle& stored, const UUID& group) { return groupOf(stored) == group; }

/// Fails with `conflict` unless `bundle` extends the first joined bundle of its group.
void ensureExtendsJoined(const std::vector<GroupBundle>& joined, const GroupBundle& bundle) {
    auto first = std::find_if(joined.begin(), joined.end(),
                              [&](const GroupBundle& stored) { return isOfGroup(stored, groupOf(bundle)); });
    if (first != joined.end()) GroupBundle::ensureExtends(bundle, *first);
}

void removeGroup(std::vector<GroupBundle>& joined, const UUID& group) {
    // Drops every match, not just the first, because decoding does not reject a list that holds a
    // group twice.
    std::erase_if(joined, [&](const GroupBundle& stored) { return isOfGroup(stored, group); });
}

/// Appends `bundle` to a list that has room for one more group.
void appendJoined(std::vector<GroupBundle>& joined, const GroupBundle& bundle) {
    require(joined.size() < PairingGroupsRecord::maximumJoined, PairingError::capacity);
    joined.push_back(bundle);
}

}  // namespace

PairingGroupsRecord PairingGroupsRecord::decodeVerified(ByteView data) {
    auto record = coding::decodeJSON<PairingGroupsRecord>(textOf(data), PairingKeychainItem::maximumLength);
    if (record.owner) record.owner->verify();
    for (const auto& bundle : record.joined) bundle.verify();
    return record;
}

Bytes PairingGroupsRecord::encoded() const { return PairingCrypto::canonicalJSON(*this); }

PairingGroupsRecord PairingGroupsRecord::savingGroup(const GroupBundle& bundle, bool asOwner) const {
    PairingGroupsRecord changed = *this;
    if (asOwner) {
        // No test of the group: a bundle of another group does not extend the owner.
        if (owner) GroupBundle::ensureExtends(bundle, *owner);
        changed.owner = bundle;
    } else {
        ensureExtendsJoined(joined, bundle);
        // Removing before appending lets a known group be saved into a full list: 32 bundles
        // become 31, which passes the test for room. A new group leaves the 32 in place and fails.
        removeGroup(changed.joined, groupOf(bundle));
        appendJoined(changed.joined, bundle);
    }
    return changed;
}

PairingGroupsRecord PairingGroupsRecord::replacingOwner(const GroupBundle& bundle) const {
    PairingGroupsRecord changed = *this;
    // Without an owner this is false and the test below is skipped too, so the bundle only has to
    // fit the joined list.
    bool ownerOfAnotherGroup = owner && !isOfGroup(*owner, groupOf(bundle));
    if (owner && !ownerOfAnotherGroup) GroupBundle::ensureExtends(bundle, *owner);
    ensureExtendsJoined(joined, bundle);
    if (ownerOfAnotherGroup) {
        // A joined bundle of the old owner's group gives way to the owner's own, which keeps one
        // bundle per group and frees its place before the append.
        removeGroup(changed.joined, groupOf(*owner));
        appendJoined(changed.joined, *owner);
    }
    removeGroup(changed.joined, groupOf(bundle));
    changed.owner = bundle;
    return changed;
}

}  // namespace vantely
