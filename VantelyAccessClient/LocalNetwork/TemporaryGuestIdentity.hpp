#pragma once

#include <string>

#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {

/// A throw-away identity for one guest route: a new P-256 key, a device of a
/// new id over it, a signer and a TLS identity with that key. Nothing keeps it
/// beyond the route that holds it.
struct TemporaryGuestIdentity {
    static constexpr std::string_view defaultName = "Guest";

    PairingDevice device;
    PairingSigner signer;
    PeerTLSIdentity tlsIdentity;

    /// A fresh identity named `name` ("Guest" when empty), of `kind`. Its key
    /// is compact-representable (its public y is the smaller of y and p − y);
    /// its certificate dates from the system's current time.
    static TemporaryGuestIdentity make(const std::string& name, PairingDevice::Kind kind);
};

}  // namespace vantely
