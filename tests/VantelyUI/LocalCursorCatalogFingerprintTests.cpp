/*
 * Pins the conversion of a 32-byte digest into a fingerprint of 64-bit words, and the parsing of
 * the same value from hex text. One test ties the two paths together by requiring equal results; a
 * table then lists which texts the parser accepts or refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "VantelyUI/CursorFingerprint.hpp"

namespace vantely {
namespace {

const std::string countingDigest = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(CursorFingerprint, DigestBytesFillTheWordsLeastSignificantFirst) {
    crypto::Digest digest{};
    for (std::size_t k = 0; k < digest.size(); ++k) digest[k] = static_cast<std::uint8_t>(k);
    const auto fingerprint = CursorFingerprint::of(digest);
    // Byte k holds the value k, so the first word takes bytes 0 to 7 with byte 0 in its lowest
    // eight bits, and the last takes bytes 24 to 31.
    EXPECT_EQ(fingerprint.words[0], 0x0706050403020100u);
    EXPECT_EQ(fingerprint.words[3], 0x1f1e1d1c1b1a1918u);
    EXPECT_EQ(CursorFingerprint::fromHex(countingDigest), fingerprint);
}

struct CursorFingerprintTextCase {
    const char* label;
    std::string text;
    bool wellFormed;
};

class CursorFingerprintText : public ::testing::TestWithParam<CursorFingerprintTextCase> {};

TEST_P(CursorFingerprintText, OnlySixtyFourLowerCaseDigitsAreWellFormed) {
    EXPECT_EQ(CursorFingerprint::fromHex(GetParam().text).has_value(), GetParam().wellFormed);
}

// The last three texts replace leading digits but keep the length at 64 bytes, so only a check of
// the characters can refuse them. The non-ASCII letter takes two bytes and therefore replaces two
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, CursorFingerprintText,
    ::testing::Values(CursorFingerprintTextCase{"lowerCase", countingDigest, true},
                      CursorFingerprintTextCase{
                          "upperCase", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", false},
                      CursorFingerprintTextCase{"sixtyThree", countingDigest.substr(0, 63), false},
                      CursorFingerprintTextCase{"sixtyFive", countingDigest + "0", false},
                      CursorFingerprintTextCase{"sixtyTwo", countingDigest.substr(0, 62), false},
                      CursorFingerprintTextCase{"empty", "", false},
                      CursorFingerprintTextCase{"letterBeyondF", "g" + countingDigest.substr(1), false},
                      CursorFingerprintTextCase{"space", " " + countingDigest.substr(1), false},
                      CursorFingerprintTextCase{"nonASCII", "\xc3\xa9" + countingDigest.substr(2), false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantely
