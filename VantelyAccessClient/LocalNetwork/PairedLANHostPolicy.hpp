#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"

// The device group a paired host admits peers of, and this Mac's host
// identity in it. The first refresh binds the host to one group, one host
// identity and one administrator for its lifetime; later refreshes may only
// move that group forward. Group and host identity change together or not
// at all, so a refused refresh leaves everything as it was.

namespace vantely {

class PairedLANHostPolicy {
public:
    using GroupSource = std::function<runtime::asio::awaitable<VerifiedDeviceGroup>()>;
    using IdentitySource = std::function<runtime::asio::awaitable<PeerTLSIdentity>()>;

    /// The accepted group with this Mac's host identity in it.
    struct Current {
        VerifiedDeviceGroup group;
        UUID hostID;
    };

    PairedLANHostPolicy(GroupSource loadGroup, IdentitySource tlsIdentity);
    PairedLANHostPolicy(const PairedLANHostPolicy&) = delete;
    PairedLANHostPolicy& operator=(const PairedLANHostPolicy&) = delete;

    /// Loads the group and this Mac's TLS identity (their errors pass on) and
    /// accepts the group. PeerTLSError::authenticationFailed when the
    /// identity's key is no Mac member's, or when the group does not succeed
    /// the accepted one: another group, host or administrator, an older
    /// revision, or another digest at the same revision. Refused, nothing changes.
    runtime::asio::awaitable<void> refresh();
    std::optional<Current> current() const;
    /// Whether some member of the accepted group, of any kind, holds this 65-byte key.
    bool acceptsClientKey(const Bytes& key) const;
    /// This Mac's TLS identity, as the identity source gives it now.
    runtime::asio::awaitable<PeerTLSIdentity> tlsIdentity() const;

    /// The first Mac member holding `key`; nothing when none does.
    static std::optional<PairingDevice> macMemberWithKey(const VerifiedDeviceGroup& group, const Bytes& key);

private:
    GroupSource loadGroup_;
    IdentitySource tlsIdentity_;
    runtime::LockedState<std::optional<Current>> current_;
};

}  // namespace vantely
