#pragma once

#include <string_view>

#include "Platform/Coding/CodecDeclarations.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/Hashing.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingPayload.hpp"

namespace vantely {

/// The byte forms that are hashed and signed anywhere in the system.
struct PairingCrypto {
    /// Canonical JSON: compact, keys in byte order, "/" unescaped, always
    /// rebuilt from the typed value. Fails only with `coding::EncodingError`.
    template <class T>
    static Bytes canonicalJSON(const T& value) {
        return bytesOf(coding::canonicalJSON(value));
    }

    /// SHA-256 of the canonical JSON of a record. Only records: byte strings
    /// would otherwise bind here and hash their base64 text.
    template <coding::Record T>
    static Bytes digest(const T& value) {
        return crypto::sha256(canonicalJSON(value));
    }
    /// SHA-256 of raw bytes.
    static Bytes digest(ByteView bytes) { return crypto::sha256(bytes); }

    /// The signed bytes: "vantely-link/pairing/v1/" purpose "/" signer (lower
    /// case) "\n" canonical JSON of the payload.
    template <PairingPayload P>
    static Bytes transcript(const P& payload, const UUID& signer) {
        Bytes bytes = bytesOf("vantely-link/pairing/v1/");
        append(bytes, P::purpose);
        append(bytes, "/");
        append(bytes, signer.lowercaseText());
        append(bytes, "\n");
        append(bytes, coding::canonicalJSON(payload));
        return bytes;
    }

    static Bytes randomBytes(std::size_t count) { return vantely::randomBytes(count); }

    static void validateDevice(const PairingDevice& device) { device.validate(); }
};

}  // namespace vantely
