/*
 * Converts P-256 signatures between DER and the 64-byte form, r then s. DER is what an
 * ECDSASignature holds: both factories pass it the output of encodeDER, and raw decodes it again
 * on each call. Input that is not a signature throws SignatureParsingError, while failures inside
 * OpenSSL go through throwFailure.
 */
#include <algorithm>

#include "Platform/Crypto/OpenSSLSupport.hpp"
#include "Platform/Crypto/P256.hpp"

namespace vantely::crypto {
namespace {

constexpr std::size_t scalarLength = 32;

Bytes encodeDER(const ECDSA_SIG* signature) {
    // A null output only measures. The second call writes and advances the pointer it is given, so
    // it gets a separate cursor.
    int length = i2d_ECDSA_SIG(signature, nullptr);
    if (length <= 0) openssl::throwFailure("encoding an ECDSA signature");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    if (i2d_ECDSA_SIG(signature, &cursor) != length) openssl::throwFailure("encoding an ECDSA signature");
    return der;
}

// A P-256 signature's integers are non-negative and fit the curve's scalar size;
// anything else cannot be a signature and has no raw form.
bool fitsScalar(const BIGNUM* value) {
    // The byte count ignores DER's leading zero sign byte, so a 32-byte value with its top bit set
    // still fits.
    return !BN_is_negative(value) && static_cast<std::size_t>(BN_num_bytes(value)) <= scalarLength;
}

}  // namespace

ECDSASignature ECDSASignature::fromDER(ByteView der) {
    if (der.empty()) throw SignatureParsingError("ECDSA signature: empty");
    const unsigned char* cursor = der.data();
    openssl::Signature parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!parsed) {
        openssl::discardErrors();
        throw SignatureParsingError("ECDSA signature: not a DER SEQUENCE of two INTEGERs");
    }
    if (cursor != der.data() + der.size()) throw SignatureParsingError("ECDSA signature: trailing bytes after DER");
    // Checked here so that raw can later write each integer into a fixed 32-byte field.
    if (!fitsScalar(ECDSA_SIG_get0_r(parsed.get())) || !fitsScalar(ECDSA_SIG_get0_s(parsed.get()))) {
        throw SignatureParsingError("ECDSA signature: integer out of range for P-256");
    }
    // Only the one canonical encoding is accepted, so a signature has exactly one byte form.
    Bytes canonical = encodeDER(parsed.get());
    // Comparing both ranges in full also catches a difference in length.
    if (!std::equal(canonical.begin(), canonical.end(), der.begin(), der.end())) {
        throw SignatureParsingError("ECDSA signature: not strict DER");
    }
    return ECDSASignature(std::move(canonical));
}

ECDSASignature ECDSASignature::fromRaw(ByteView raw) {
    if (raw.size() != 2 * scalarLength) throw SignatureParsingError("ECDSA signature: raw form must be 64 bytes");
    auto signature = openssl::own<openssl::Signature>(ECDSA_SIG_new(), "allocating an ECDSA signature");
    BIGNUM* r = BN_bin2bn(raw.data(), scalarLength, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + scalarLength, scalarLength, nullptr);
    // On success the signature owns r and s, so they are freed only on this failure path, where
    // ownership has not passed. BN_free accepts null, which covers one of the two conversions
    // failing.
    if (!r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        openssl::throwFailure("building an ECDSA signature");
    }
    return ECDSASignature(encodeDER(signature.get()));
}

Bytes ECDSASignature::raw() const {
    const unsigned char* cursor = der_.data();
    auto signature = openssl::own<openssl::Signature>(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_.size())),
                                                      "decoding an ECDSA signature");
    Bytes raw(2 * scalarLength);
    // Pads on the left with zeros: an r of 5 becomes 31 zero bytes and then 05, which keeps s at
    // offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), scalarLength) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + scalarLength, scalarLength) < 0) {
        openssl::throwFailure("writing an ECDSA signature");
    }
    return raw;
}

}  // namespace vantely::crypto
