#include <gtest/gtest.h>

#include <openssl/provider.h>

#include <algorithm>

#include "Platform/Crypto/DESBlock.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

namespace vantely::crypto {
namespace {

using testing::fromHex;

std::array<std::uint8_t, 8> block(const char* hex) {
    Bytes bytes = fromHex(hex);
    std::array<std::uint8_t, 8> out{};
    std::copy_n(bytes.begin(), out.size(), out.begin());
    return out;
}

struct DESCase {
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
};

TEST(DESBlock, MatchesPublishedVectorsBothWays) {
    const DESCase cases[] = {
        // FIPS 81, appendix B: "Now is the time for all " in ECB mode.
        {"FIPS 81, block 1", "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"FIPS 81, block 2", "0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
        {"FIPS 81, block 3", "0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
        // The classic worked example of the algorithm.
        {"133457799bbcdff1", "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        // The parity bits take no part: keys differing only there agree.
        {"parity ignored", "0023456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desEncryptBlock(block(c.key), block(c.plain)), block(c.cipher)) << c.name;
        EXPECT_EQ(desDecryptBlock(block(c.key), block(c.cipher)), block(c.plain)) << c.name;
    }
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 0) << "single DES must not need the legacy provider";
}

TEST(DESBlock, AllZeroAndWeakKeysStillWork) {
    // VNC passwords pad with zeros; the short ones make weak or semi-weak keys.
    const DESKey zero{};
    const DESBlock plain = block("0011223344556677");
    DESBlock enciphered = desEncryptBlock(zero, plain);
    EXPECT_NE(enciphered, plain);
    EXPECT_EQ(desDecryptBlock(zero, enciphered), plain);
}

}  // namespace
}  // namespace vantely::crypto
