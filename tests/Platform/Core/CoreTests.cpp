/*
 * Checks the small building blocks of the core: Base64 in its standard and URL forms, UUID text,
 * enumerations with named cases, and random numbers. Decoders and parsers are tested for what they
 * refuse as much as for what they accept, and a refusal is an empty optional, not an exception.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "Platform/Core/Base64.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Core/UUID.hpp"

namespace vantely {
namespace {

VANTELY_ENUM(Colour, red, green, blue)

TEST(Base64, RoundTripsEveryTailLength) {
    // Lengths 0 to 39 cover the empty input and all three remainders modulo 3, which decide the
    // padding.
    for (std::size_t length = 0; length < 40; ++length) {
        Bytes bytes = randomBytes(length);
        auto text = base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64Decode(text), bytes);
        auto url = base64URLEncode(bytes);
        EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(base64URLDecode(url), bytes);
    }
}

TEST(Base64, KnownVectors) {
    EXPECT_EQ(base64Encode(bytesOf("f")), "Zg==");
    EXPECT_EQ(base64Encode(bytesOf("fo")), "Zm8=");
    EXPECT_EQ(base64Encode(bytesOf("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64URLEncode(Bytes{0xfb, 0xff}), "-_8");
    // The URL form is written without padding, but padding is accepted when read.
    EXPECT_EQ(base64URLDecode("-_8="), (Bytes{0xfb, 0xff}));
}

TEST(Base64, RefusesMalformedText) {
    // "Zh==" and "Zm9=" have the right length but set bits that the last byte does not use;
    // accepting them would give one value several spellings.
    for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zm9v YmFy", "Zh==", "Zm9=", "Zg==Zg==", "-_8=", "Zm9\n"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(base64URLDecode("Z").has_value());
}

TEST(UUID, ParsesEitherCaseAndWritesBoth) {
    auto id = UUID::parse("6f9619ff-8B86-d011-b42d-00c04fc964ff");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uppercaseText(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(id->lowercaseText(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(id->bytes()[0], 0x6f);
    EXPECT_EQ(id->bytes()[15], 0xff);
}

TEST(UUID, RefusesMalformedText) {
    // The text in braces is 36 characters long like a proper UUID, so a check of length alone
    // would pass it.
    for (const char* bad : {"", "6f9619ff8b86d011b42d00c04fc964ff", "6f9619ff-8b86-d011-b42d-00c04fc964f",
                            "6f9619ff-8b86-d011-b42d-00c04fc964fg", "6f9619ff-8b86-d011-b42d_00c04fc964ff",
                            "{6f9619ff-8b86-d011-b42d-00c04fc964}"}) {
        EXPECT_FALSE(UUID::parse(bad).has_value()) << bad;
    }
}

TEST(UUID, RandomIsVersionFour) {
    auto a = UUID::random(), b = UUID::random();
    EXPECT_NE(a, b);
    // The high half of byte 6 is the version, and the top two bits of byte 8 are the variant,
    // binary 10.
    EXPECT_EQ(a.bytes()[6] >> 4, 4);
    EXPECT_EQ(a.bytes()[8] >> 6, 2);
}

TEST(Enumeration, NamesFollowDeclaration) {
    EXPECT_EQ(caseName(Colour::blue), "blue");
    EXPECT_EQ(caseNamed<Colour>("green"), Colour::green);
    EXPECT_FALSE(caseNamed<Colour>("Green").has_value());
    EXPECT_EQ(caseCount<Colour>(), 3u);
    Failure<Colour> failure(Colour::red);
    EXPECT_STREQ(failure.what(), "red");
}

TEST(Random, BoundedDrawsStayBelowTheBoundAndReachEveryValue) {
    EXPECT_EQ(randomBelow(1), 0u);
    std::array<int, 3> seen{};
    for (int i = 0; i < 3000; ++i) {
        auto value = randomBelow(3);
        // Asserted, not expected, because the value indexes `seen` next.
        ASSERT_LT(value, 3u);
        ++seen[value];
    }
    for (int count : seen) EXPECT_GT(count, 0);
    // A bound just above half the range rejects nearly half the draws and
    // still answers below it.
    const std::uint64_t large = (std::uint64_t{1} << 63) + 1;
    for (int i = 0; i < 100; ++i) EXPECT_LT(randomBelow(large), large);
}

}  // namespace
}  // namespace vantely
