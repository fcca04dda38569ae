#pragma once

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

/// The envelope of every signed record: the payload, the signer's device id and
/// a DER ECDSA P-256/SHA-256 signature over the payload's transcript.
template <PairingPayload P>
struct SignedPairing {
    /// DER P-256 signatures need at most 72 bytes; a little slack is allowed.
    static constexpr std::size_t maximumSignatureSize = 80;

    P payload;
    UUID signerID;
    Bytes signature;

    /// Checks, in order: the expected signer, the signature's size, the key
    /// (`crypto::KeyParsingError`), the DER form (`crypto::SignatureParsingError`)
    /// and the signature over the transcript rebuilt from the decoded payload.
    /// The caller chooses key and signer; the envelope alone proves nothing.
    void verify(ByteView publicKey, const UUID& expectedSigner) const {
        require(signerID == expectedSigner, PairingError::invalidSignature);
        require(signature.size() <= maximumSignatureSize, PairingError::invalidSignature);
        auto key = crypto::P256PublicKey::fromUncompressed(publicKey);
        auto parsed = crypto::ECDSASignature::fromDER(signature);
        require(key.verify(parsed, PairingCrypto::transcript(payload, expectedSigner)), PairingError::invalidSignature);
    }

    /// `verify` as a yes or no: a key or signature that does not parse
    /// counts as not signed, for receivers that refuse every bad signature alike.
    bool isSignedBy(ByteView publicKey, const UUID& expectedSigner) const {
        try {
            verify(publicKey, expectedSigner);
            return true;
        } catch (const PairingFailure&) {
        } catch (const crypto::KeyParsingError&) {
        } catch (const crypto::SignatureParsingError&) {
        }
        return false;
    }

    static constexpr auto codingFields() {
        return std::tuple{coding::field("payload", &SignedPairing::payload),
                          coding::field("signerID", &SignedPairing::signerID),
                          coding::field("signature", &SignedPairing::signature)};
    }
};

}  // namespace vantely
