/*
 * Builds a short-lived, self-signed X.509 certificate for a P-256 key, directly as DER bytes.
 * Small helpers each return a finished element; makePeerTLSCertificate nests them in the order the
 * format fixes, signs the inner part and wraps it with the signature. Each call draws a new random
 * serial, so equal arguments still give different certificates.
 */
#include "VantelyAccessClient/PeerTLS/PeerTLSCertificate.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/DEREncoder.hpp"

namespace vantely {
namespace {

namespace der = crypto::der;
using std::chrono::system_clock;

constexpr std::string_view commonName = "Vantely Link device";
// One day back and, on the next line, seven days ahead: a certificate made on day 10 holds from
// day 9 to day 17, so a peer whose clock runs a few hours behind still finds it valid.
constexpr auto validBefore = std::chrono::seconds(86400);
constexpr auto validAfter = std::chrono::seconds(604800);

// Object identifiers, content bytes (X.690 §8.19).
constexpr std::array<std::uint8_t, 8> ecdsaWithSHA256{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};  // 1.2.840.10045.4.3.2
constexpr std::array<std::uint8_t, 7> ecPublicKey{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};  // 1.2.840.10045.2.1
constexpr std::array<std::uint8_t, 8> prime256v1{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // 1.2.840.10045.3.1.7
constexpr std::array<std::uint8_t, 3> commonNameType{0x55, 0x04, 0x03};                           // 2.5.4.3
constexpr std::array<std::uint8_t, 3> basicConstraints{0x55, 0x1D, 0x13};                         // 2.5.29.19
constexpr std::array<std::uint8_t, 3> keyUsage{0x55, 0x1D, 0x0F};                                 // 2.5.29.15
constexpr std::array<std::uint8_t, 3> extendedKeyUsage{0x55, 0x1D, 0x25};                         // 2.5.29.37
constexpr std::array<std::uint8_t, 8> serverAuth{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};  // 1.3.6.1.5.5.7.3.1
constexpr std::array<std::uint8_t, 8> clientAuth{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};  // 1.3.6.1.5.5.7.3.2

// The arrays above already hold encoded contents, so only the tag and length are added.
Bytes oid(ByteView contents) { return der::element(der::tag::objectIdentifier, contents); }

/// 0x01, which keeps the INTEGER positive with a non-zero first byte
/// (X.690 §8.3.2), then 15 random bytes, each the low byte of one 64-bit draw.
Bytes serialNumber() {
    std::array<std::uint64_t, 16> draws{};
    fillRandom({reinterpret_cast<std::uint8_t*>(draws.data()), sizeof draws});
    Bytes serial{0x01};
    // i runs from 0 to 14, so with the leading 0x01 the serial has 16 content bytes.
    for (std::size_t i = 0; i + 1 < draws.size(); ++i) serial.push_back(static_cast<std::uint8_t>(draws[i]));
    return der::element(der::tag::integer, serial);
}

/// SEQUENCE { OID ecdsa-with-SHA256 }: no parameters field (RFC 5758 §3.2).
Bytes signatureAlgorithm() { return der::sequence({oid(ecdsaWithSHA256)}); }

/// One RDN holding one commonName as UTF8String.
Bytes name() {
    Bytes attribute = der::sequence({oid(commonNameType), der::element(der::tag::utf8String, viewOf(commonName))});
    return der::sequence({der::set({attribute})});
}

/// GeneralizedTime "YYYYMMDDHHMMSSZ" in UTC, whole seconds (RFC 5280 §4.1.2.5.2),
/// used for every year.
Bytes generalizedTime(system_clock::time_point time) {
    // floor rounds down for times before 1970 too, where a plain duration cast would round towards
    // zero.
    std::time_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    // tm counts years from 1900 and months from 0: tm_year 130 with tm_mon 0 prints as 2030 and
    // 01. With a four-digit year the text is 15 characters long.
    int length = std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return der::element(der::tag::generalizedTime, viewOf(std::string_view(text, static_cast<std::size_t>(length))));
}

Bytes extension(ByteView type, bool critical, ByteView value) {
    static constexpr std::array<std::uint8_t, 1> isTrue{0xFF};
    // DER leaves out a field equal to its default, and critical defaults to false, so a
    // non-critical extension gets an empty part here, not an encoded FALSE.
    Bytes criticalField = critical ? der::element(der::tag::boolean, isTrue) : Bytes{};
    return der::sequence({oid(type), criticalField, der::element(der::tag::octetString, value)});
}

Bytes extensions() {
    static constexpr std::array<std::uint8_t, 1> digitalSignature{0x80};  // bit 0 (RFC 5280 §4.2.1.3)
    // The empty sequence leaves the cA flag at its default, false.
    Bytes notACertificateAuthority = extension(basicConstraints, true, der::sequence({}));
    // 7 is the number of unused low bits: only the top bit of 0x80 carries meaning.
    Bytes signingOnly = extension(keyUsage, true, der::bitString(digitalSignature, 7));
    Bytes serverAndClient = extension(extendedKeyUsage, false, der::sequence({oid(serverAuth), oid(clientAuth)}));
    return der::constructed(der::tag::context(3), {der::sequence({notACertificateAuthority, signingOnly, serverAndClient})});
}

}  // namespace

// publicKey is embedded as given and is not compared with signingKey. The caller must pass the
// matching half, or the self-signature will not verify.
Bytes makePeerTLSCertificate(const crypto::P256PrivateKey& signingKey, ByteView publicKey,
                             system_clock::time_point now) {
    // X.509 numbers versions from zero, so 2 stands for v3, the version that allows extensions.
    static constexpr std::array<std::uint8_t, 1> version3{0x02};
    Bytes issuerAndSubject = name();
    Bytes tbsCertificate = der::sequence({
        der::constructed(der::tag::context(0), {der::element(der::tag::integer, version3)}),
        serialNumber(),
        signatureAlgorithm(),
        issuerAndSubject,
        der::sequence({generalizedTime(now - validBefore), generalizedTime(now + validAfter)}),
        issuerAndSubject,
        der::sequence({der::sequence({oid(ecPublicKey), oid(prime256v1)}), der::bitString(publicKey)}),
        extensions(),
    });
    // The signature covers exactly these bytes, so the same buffer goes into the outer sequence;
    // building it again would draw another serial and the signature would no longer match.
    auto signature = signingKey.sign(tbsCertificate);
    return der::sequence({tbsCertificate, signatureAlgorithm(), der::bitString(signature.der())});
}

}  // namespace vantely
