#pragma once

#include <string>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {

/// This device's identity as the link sees it: public material only.
struct LinkDeviceIdentity {
    UUID id;
    /// The 65-byte uncompressed P-256 signing key.
    Bytes publicKey;
    /// Upper-case hexadecimal SHA-256 of `publicKey`.
    std::string fingerprint;

    friend bool operator==(const LinkDeviceIdentity&, const LinkDeviceIdentity&) = default;
};

}  // namespace vantely
