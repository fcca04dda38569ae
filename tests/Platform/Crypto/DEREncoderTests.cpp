/*
 * Compares the encoder's output with DER bytes written out by hand. The parameterised test covers
 * the header of a single element at each change of length form; the others cover nesting, bit
 * strings and the size limit. Composite cases feed the output of element() into sequence(), set()
 * and constructed(), as callers building larger structures do.
 */
#include <gtest/gtest.h>

#include "Platform/Crypto/DEREncoder.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

namespace vantely::crypto::der {
namespace {

using testing::fromHex;

struct LengthCase {
    const char* label;
    std::size_t contentsLength;
    const char* header;  // tag and length bytes, hex
};

class DERLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DERLength, HeaderUsesTheShortestForm) {
    const auto& c = GetParam();
    Bytes contents(c.contentsLength, 0xAB);
    Bytes expected = fromHex(c.header);
    // The expected bytes are the header and then the untouched contents, so both a wrong header
    // and altered contents are noticed.
    append(expected, contents);
    EXPECT_EQ(element(tag::octetString, contents), expected);
}

// Up to 127 the length is one byte. Beyond that a byte of 0x80 plus the number of length bytes
// comes first, so 256 becomes 82 01 00.
INSTANTIATE_TEST_SUITE_P(Boundaries, DERLength,
                         ::testing::Values(LengthCase{"empty", 0, "04 00"},
                                           LengthCase{"largestShortForm", 127, "04 7F"},
                                           LengthCase{"smallestOneByteLongForm", 128, "04 81 80"},
                                           LengthCase{"largestOneByteLongForm", 255, "04 81 FF"},
                                           LengthCase{"smallestTwoByteLongForm", 256, "04 82 01 00"},
                                           LengthCase{"largestEncodable", 65535, "04 82 FF FF"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DEREncoder, RefusesContentsOf64KiB) {
    // 65536 would need a third length byte, one more than the largest case above uses.
    EXPECT_THROW(element(tag::octetString, Bytes(65536)), DEREncodingError);
}

TEST(DEREncoder, ConstructedElementsConcatenateTheirMembersInOrder) {
    Bytes one = element(tag::integer, fromHex("01"));
    Bytes two = element(tag::utf8String, viewOf("ab"));
    EXPECT_EQ(sequence({one, two}), fromHex("30 07 02 01 01 0C 02 61 62"));
    EXPECT_EQ(set({two}), fromHex("31 04 0C 02 61 62"));
    EXPECT_EQ(sequence({}), fromHex("30 00"));
    // 0xA3 is the context class 0x80, the constructed bit 0x20 and the number 3.
    EXPECT_EQ(constructed(tag::context(3), {one}), fromHex("A3 03 02 01 01"));
}

TEST(DEREncoder, ConstructedLengthCountsTheMembersHeaders) {
    // Two members of 127 contents bytes: 2 × (1 + 1 + 127) = 258 bytes of contents.
    Bytes member = element(tag::octetString, Bytes(127));
    Bytes outer = sequence({member, member});
    // 258 is 0x0102, hence the two length bytes. Counting only the members' contents would give
    // 254 and a different header, 30 81 FE.
    EXPECT_EQ(Bytes(outer.begin(), outer.begin() + 4), fromHex("30 82 01 02"));
    EXPECT_EQ(outer.size(), 4u + 258u);
}

TEST(DEREncoder, BitStringLeadsWithTheUnusedBitCount) {
    // The count is part of the contents: one data byte with 7 unused bits gives length 2, then 07,
    // then 80.
    EXPECT_EQ(bitString(fromHex("80"), 7), fromHex("03 02 07 80"));
    EXPECT_EQ(bitString(fromHex("04 AA")), fromHex("03 03 00 04 AA"));
}

}  // namespace
}  // namespace vantely::crypto::der
