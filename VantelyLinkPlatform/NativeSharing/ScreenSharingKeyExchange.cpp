/*
 * Builds the Diffie-Hellman offer that the consent opening queues for a guest who chose the
 * consent type. Each offer parses the fixed prime anew, draws a new exponent and writes both
 * numbers at a fixed width behind a four-byte header. The exponent lives only inside the call that
 * makes the offer, so nothing remains afterwards from which a shared secret could be computed. A
 * failing OpenSSL call becomes an exception, and no partial offer is returned.
 */
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingKeyExchange.hpp"

#include <openssl/bn.h>

#include <memory>
#include <stdexcept>

namespace vantely {

namespace {

/// RFC 3526 section 3: the 2048-bit MODP group (group 14),
/// p = 2^2048 - 2^1984 - 1 + 2^64 * { [2^1918 pi] + 124476 }, generator 2.
constexpr const char* rfc3526Group14Prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D"
    "C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D"
    "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9"
    "DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

/// The private exponent's size: twice the group's strength of about 110 bits.
constexpr int consentExponentBits = 512;

// BN_clear_free wipes the number's memory before releasing it, which matters for the private
// exponent.
struct ConsentBignumFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct ConsentBignumContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using ConsentBignum = std::unique_ptr<BIGNUM, ConsentBignumFree>;

ConsentBignum newConsentBignum() {
    ConsentBignum number(BN_new());
    if (!number) throw std::bad_alloc();
    return number;
}

ConsentBignum consentGroup14Prime() {
    // BN_hex2bn allocates the number itself when it is handed a null pointer; the returned
    // ConsentBignum then owns it.
    BIGNUM* parsed = nullptr;
    if (BN_hex2bn(&parsed, rfc3526Group14Prime) == 0) throw std::runtime_error("the consent group's prime");
    return ConsentBignum(parsed);
}

void appendConsentKeyValue(Bytes& out, const BIGNUM* number) {
    const std::size_t start = out.size();
    out.resize(start + ScreenSharingKeyExchange::keyLength);
    // Pads with leading zeros, so a public value that happens to be short still fills 256 bytes
    // and the fields after it keep their offsets. A number needing more than 256 bytes gives -1.
    if (BN_bn2binpad(number, out.data() + start, static_cast<int>(ScreenSharingKeyExchange::keyLength)) < 0)
        throw std::runtime_error("a consent key value does not fit");
}

}  // namespace

Bytes ScreenSharingKeyExchange::prime() {
    Bytes out;
    appendConsentKeyValue(out, consentGroup14Prime().get());
    return out;
}

Bytes ScreenSharingKeyExchange::serverOffer() {
    const ConsentBignum prime = consentGroup14Prime();
    ConsentBignum exponent = newConsentBignum(), base = newConsentBignum(), publicValue = newConsentBignum();
    std::unique_ptr<BN_CTX, ConsentBignumContextFree> context(BN_CTX_new());
    // BN_RAND_TOP_ONE sets the highest bit, so the exponent is always exactly 512 bits long.
    if (!context || BN_rand(exponent.get(), consentExponentBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_set_word(base.get(), generator) != 1 ||
        BN_mod_exp(publicValue.get(), base.get(), exponent.get(), prime.get(), context.get()) != 1)
        throw std::runtime_error("the consent key exchange could not be made");
    // With generator 2 and length 256 these bytes are 0, 2, 1, 0.
    Bytes offer{0, static_cast<std::uint8_t>(generator), static_cast<std::uint8_t>(keyLength >> 8),
                static_cast<std::uint8_t>(keyLength & 0xFF)};
    appendConsentKeyValue(offer, prime.get());
    appendConsentKeyValue(offer, publicValue.get());
    return offer;
}

}  // namespace vantely
