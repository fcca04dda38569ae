#pragma once

#include <string_view>

#include "Platform/Crypto/DEREncoder.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

namespace vantely::testing {

/// A structurally valid X.509 v3 certificate around `point` as the P-256 key,
/// stored exactly as given (compressed, uncompressed, or wrong on purpose); a
/// longer `subjectName` makes a larger certificate. Its signature is filler:
/// readers that only extract the key never check it.
inline Bytes certificateWithP256Point(ByteView point, std::string_view subjectName = "test") {
    namespace der = crypto::der;
    auto oid = [](std::string_view hex) { return der::element(der::tag::objectIdentifier, fromHex(hex)); };
    auto integer = [](std::string_view hex) { return der::element(der::tag::integer, fromHex(hex)); };
    auto name = [&](std::string_view commonName) {
        Bytes attribute = der::sequence({oid("550403"), der::element(der::tag::utf8String, viewOf(commonName))});
        return der::sequence({der::set({attribute})});
    };
    Bytes ecdsaWithSHA256 = der::sequence({oid("2A8648CE3D040302")});
    Bytes validity = der::sequence({der::element(der::tag::generalizedTime, viewOf("20260101000000Z")),
                                    der::element(der::tag::generalizedTime, viewOf("20260102000000Z"))});
    Bytes publicKeyInfo = der::sequence({der::sequence({oid("2A8648CE3D0201"), oid("2A8648CE3D030107")}),
                                         der::bitString(point)});
    Bytes tbs = der::sequence({der::constructed(der::tag::context(0), {integer("02")}), integer("01"),
                               ecdsaWithSHA256, name("test"), validity, name(subjectName), publicKeyInfo});
    return der::sequence({tbs, ecdsaWithSHA256, der::bitString(der::sequence({integer("01"), integer("01")}))});
}

}  // namespace vantely::testing
