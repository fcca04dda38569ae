/*
 * Keeps the accepted group and this Mac's host identity in one locked value. refresh loads a
 * candidate without holding the lock, then tests and stores it in one locked step; the readers use
 * the same lock. Until a first refresh is accepted the value is empty, so current gives nothing
 * and acceptsClientKey refuses every key.
 */
#include "VantelyAccessClient/LocalNetwork/PairedLANHostPolicy.hpp"

#include <algorithm>

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

bool succeeds(const VerifiedDeviceGroup& candidate, const VerifiedDeviceGroup& accepted) {
    if (candidate.id != accepted.id || candidate.hostID != accepted.hostID ||
        candidate.administrator != accepted.administrator)
        return false;
    // With revision 7 accepted, 8 passes and 6 fails. Another 7 goes on to the digest test, so
    // reloading the same group is accepted but a different group under the same number is not.
    if (candidate.revision != accepted.revision) return candidate.revision > accepted.revision;
    return candidate.digest == accepted.digest;
}

}  // namespace

PairedLANHostPolicy::PairedLANHostPolicy(GroupSource loadGroup, IdentitySource tlsIdentity)
    : loadGroup_(std::move(loadGroup)), tlsIdentity_(std::move(tlsIdentity)) {}

runtime::asio::awaitable<void> PairedLANHostPolicy::refresh() {
    auto loading = loadGroup_();
    VerifiedDeviceGroup group = co_await std::move(loading);
    auto asking = tlsIdentity_();
    PeerTLSIdentity identity = co_await std::move(asking);
    auto mac = macMemberWithKey(group, identity.publicKey());
    if (!mac) throw PeerTLSFailure(PeerTLSError::authenticationFailed);
    Current candidate{group, group.hostIdentity(mac->id)};
    // Test and store share one lock because refreshes can overlap in their waits. If one stores
    // revision 8 first, a slower one carrying 7 is compared with 8 and refused.
    bool accepted = current_.withLock([&](std::optional<Current>& current) {
        if (current && !succeeds(candidate.group, current->group)) return false;
        current = std::move(candidate);
        return true;
    });
    if (!accepted) throw PeerTLSFailure(PeerTLSError::authenticationFailed);
}

std::optional<PairedLANHostPolicy::Current> PairedLANHostPolicy::current() const {
    return current_.withLock([](const std::optional<Current>& current) { return current; });
}

bool PairedLANHostPolicy::acceptsClientKey(const Bytes& key) const {
    return current_.withLock([&](const std::optional<Current>& current) {
        return current && std::any_of(current->group.members.begin(), current->group.members.end(),
                                      [&](const PairingDevice& member) { return member.publicKey == key; });
    });
}

runtime::asio::awaitable<PeerTLSIdentity> PairedLANHostPolicy::tlsIdentity() const { return tlsIdentity_(); }

std::optional<PairingDevice> PairedLANHostPolicy::macMemberWithKey(const VerifiedDeviceGroup& group,
                                                                   const Bytes& key) {
    for (auto& mac : group.macMembers())
        if (mac.publicKey == key) return mac;
    return std::nullopt;
}

}  // namespace vantely
