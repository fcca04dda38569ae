/*
 * Replays a group's signed history into its current members, grants and revision. verify checks
 * the genesis, then takes the changes in order: each must be signed by a member at that point and
 * name the revision and digest of the history before it, and only then is it applied. A failed
 * check throws, so no partly replayed group is returned. ensureExtends compares two histories
 * without replaying them, and the lookups on the verified group relate devices to hosts.
 */
#include "VantelyAccessProtocol/GroupBundle.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"

namespace vantely {
namespace {

/// The canonical JSON of a growing bundle, kept as text so that each step of a
/// replay hashes the history without encoding every earlier change again.
class CanonicalBundleText {
public:
    explicit CanonicalBundleText(const SignedPairing<GroupGenesis>& genesis)
        : genesis_(coding::canonicalJSON(genesis)) {}

    void append(const SignedPairing<PolicyMutation>& change) {
        // A comma goes before each change but the first, so the text can always stand between the
        // array brackets.
        if (!changes_.empty()) changes_.push_back(',');
        changes_ += coding::canonicalJSON(change);
    }

    Bytes digest() const {
        // Signed changes carry digests of exactly these bytes, so key order and the absence of
        // spaces matter. Before the first change the array is empty.
        std::string text = "{\"changes\":[" + changes_ + "],\"genesis\":" + genesis_ + "}";
        return crypto::sha256(viewOf(text));
    }

private:
    std::string genesis_;
    std::string changes_;
};

struct ReplayState {
    // A reference into the bundle being verified, which must outlive this state.
    const GroupGenesis& genesis;
    std::vector<PairingDevice> members;
    std::map<UUID, UUID> grants;

    // The pointer leads into members, so it must not be used after a change is applied.
    const PairingDevice* member(const UUID& id) const {
        auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.id == id; });
        return found == members.end() ? nullptr : &*found;
    }

    void apply(const PolicyMutation::Admit& admit) {
        const auto& device = admit.device;
        device.validate();
        // A mac is granted itself as host; any other device is granted the host of the genesis.
        UUID expectedHost = device.kind == PairingDevice::Kind::mac ? device.id : genesis.hostID;
        require(admit.hostID == expectedHost, PairingError::conflict);
        require(members.size() < GroupBundle::maximumMembers, PairingError::conflict);
        // A mac with the genesis host's identifier would share a host identity with the
        // administrator, and hostDevice could not tell them apart.
        require(device.kind != PairingDevice::Kind::mac || device.id != genesis.hostID, PairingError::conflict);
        // A known key under a new identifier is refused too. Only current members count, so a
        // revoked device can be admitted again.
        bool duplicate = std::any_of(members.begin(), members.end(), [&](const auto& m) {
            return m.id == device.id || m.publicKey == device.publicKey;
        });
        require(!duplicate, PairingError::conflict);
        members.push_back(device);
        grants[device.id] = admit.hostID;
    }

    void apply(const PolicyMutation::Revoke& revoke) {
        require(member(revoke.deviceID) != nullptr, PairingError::unauthorized);
        std::erase_if(members, [&](const auto& m) { return m.id == revoke.deviceID; });
        grants.erase(revoke.deviceID);
    }

    // With no members left no signer can be found, so any change after this one fails as
    // unauthorized.
    void apply(const PolicyMutation::Dissolve&) {
        members.clear();
        grants.clear();
    }
};

}  // namespace

VerifiedDeviceGroup GroupBundle::verify() const {
    const GroupGenesis& origin = genesis.payload;
    origin.administrator.validate();
    genesis.verify(origin.administrator.publicKey, origin.administrator.id);
    // Checked before the replay because each step hashes the whole history so far, so the work
    // grows with the square of the count.
    require(changes.size() <= maximumChanges, PairingError::capacity);

    // The administrator starts as the only member and has no entry in grants.
    ReplayState state{origin, {origin.administrator}, {}};
    CanonicalBundleText working(genesis);
    // The genesis is revision 1. Three changes must name previous revisions 1, 2 and 3, and the
    // group ends at 4.
    std::uint64_t revision = 1;
    for (const auto& signedChange : changes) {
        const PolicyMutation& change = signedChange.payload;
        // Looked up among the members before this change: a device admitted by one change may sign
        // the next, and a revoked one may not.
        const PairingDevice* signer = state.member(signedChange.signerID);
        require(signer != nullptr, PairingError::unauthorized);
        signedChange.verify(signer->publicKey, signer->id);
        require(change.groupID == origin.groupID, PairingError::conflict);
        require(change.previousRevision == revision, PairingError::conflict);
        require(change.previousDigest == working.digest(), PairingError::conflict);
        std::visit([&](const auto& step) { state.apply(step); }, change.change);
        // Appended only after the digest check, since a change names the history before itself.
        working.append(signedChange);
        ++revision;
    }
    return VerifiedDeviceGroup{origin.groupID,       origin.administrator,     origin.hostID, revision,
                               std::move(state.members), std::move(state.grants), working.digest()};
}

// Checks no signatures; a candidate still needs verify. Equal histories pass.
void GroupBundle::ensureExtends(const GroupBundle& candidate, const GroupBundle& previous) {
    require(PairingCrypto::digest(candidate.genesis.payload) == PairingCrypto::digest(previous.genesis.payload),
            PairingError::conflict);
    // Also keeps the loop below from reading past the candidate's end.
    require(candidate.changes.size() >= previous.changes.size(), PairingError::conflict);
    for (std::size_t i = 0; i < previous.changes.size(); ++i)
        require(PairingCrypto::digest(candidate.changes[i]) == PairingCrypto::digest(previous.changes[i]),
                PairingError::conflict);
}

std::vector<PairingDevice> VerifiedDeviceGroup::macMembers() const {
    std::vector<PairingDevice> macs;
    std::copy_if(members.begin(), members.end(), std::back_inserter(macs),
                 [](const auto& m) { return m.kind == PairingDevice::Kind::mac; });
    return macs;
}

// The administrator's device acts under the host identifier of the genesis, every other device
// under its own.
UUID VerifiedDeviceGroup::hostIdentity(const UUID& deviceID) const {
    return deviceID == administrator.id ? hostID : deviceID;
}

std::optional<PairingDevice> VerifiedDeviceGroup::hostDevice(const UUID& host) const {
    for (const auto& mac : macMembers())
        if (hostIdentity(mac.id) == host) return mac;
    return std::nullopt;
}

// Both must match, so a known identifier with a different key is not a member. The pointer lasts
// only while members is unchanged.
const PairingDevice* VerifiedDeviceGroup::memberWithKey(const UUID& deviceID, const Bytes& publicKey) const {
    auto found = std::find_if(members.begin(), members.end(),
                              [&](const auto& m) { return m.id == deviceID && m.publicKey == publicKey; });
    return found == members.end() ? nullptr : &*found;
}

// Access is group-wide: a member may reach the host of any mac in the group, without a look at
// grants.
bool VerifiedDeviceGroup::authorizes(const PairingDevice& device, const UUID& host) const {
    return memberWithKey(device.id, device.publicKey) != nullptr && hostDevice(host).has_value();
}

}  // namespace vantely
