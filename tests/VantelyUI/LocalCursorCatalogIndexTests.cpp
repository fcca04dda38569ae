/*
 * Exercises the lookup from a remote cursor image to a catalog entry by size and by the SHA-256 of
 * its pixels. The helpers build images with predictable bytes and compute fingerprints from them,
 * so expected matches need no stored digests. The hash counter tells an image refused on its size
 * alone from one that was hashed and then found nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Platform/Crypto/Hashing.hpp"
#include "VantelyUI/LocalCursorCatalogIndex.hpp"

namespace vantely {
namespace {

// Fills four bytes per pixel with a counter that starts at the seed and wraps at 256. Images of
// equal seed and equal area therefore have identical bytes whatever their shape. The result of
// create is dereferenced directly, so a size that it refuses must not be passed.
RemoteCursorImage localCursorImage(std::int64_t width, std::int64_t height, std::uint8_t seed) {
    Bytes pixels(static_cast<std::size_t>(width * height * 4));
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(seed + k);
    return *RemoteCursorImage::create(width, height, 0, 0, std::move(pixels));
}

// Covers the pixels alone; width, height and hotspot leave the digest unchanged.
std::string localCursorDigest(const RemoteCursorImage& image) { return hexEncode(crypto::sha256(image.pixels())); }

LocalCursorCatalogEntry localCursorEntry(std::string id, std::int64_t width, std::int64_t height,
                                         std::vector<std::string> fingerprints) {
    return {std::move(id), width, height, "reference.rgba", std::move(fingerprints), {}};
}

std::string localCursorIdOf(const std::optional<LocalCursorCatalogEntry>& entry) {
    return entry ? entry->id : "(none)";
}

struct LocalCursorFingerprintFormCase {
    const char* label;
    std::string (*form)(std::string digest);
    bool matches;
};

class LocalCursorCatalogIndexFingerprintForm : public ::testing::TestWithParam<LocalCursorFingerprintFormCase> {};

// The fingerprint is the image's true digest passed through one change of form, so a mismatch
// comes from the text and not from the size or the pixels.
TEST_P(LocalCursorCatalogIndexFingerprintForm, OnlyWellFormedFingerprintsMatch) {
    const auto image = localCursorImage(16, 24, 1);
    const LocalCursorCatalogIndex index(
        {localCursorEntry("cursor", 16, 24, {GetParam().form(localCursorDigest(image))})});
    EXPECT_EQ(localCursorIdOf(index.entry(image)), GetParam().matches ? "cursor" : "(none)");
    // A malformed fingerprint keeps its entry.
    EXPECT_EQ(index.entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalCursorCatalogIndexFingerprintForm,
    ::testing::Values(LocalCursorFingerprintFormCase{"lowerCase", [](std::string d) { return d; }, true},
                      LocalCursorFingerprintFormCase{"upperCase",
                                                     [](std::string d) {
                                                         // This changes the spelling and not the value, so
                                                         // the expected refusal means that matching is
                                                         // case-sensitive.
                                                         std::transform(d.begin(), d.end(), d.begin(),
                                                                        [](unsigned char c) {
                                                                            return static_cast<char>(std::toupper(c));
                                                                        });
                                                         return d;
                                                     },
                                                     false},
                      LocalCursorFingerprintFormCase{"sixtyThree", [](std::string d) { return d.substr(0, 63); },
                                                     false},
                      LocalCursorFingerprintFormCase{"sixtyFive", [](std::string d) { return d + "0"; }, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(LocalCursorCatalogIndex, AMalformedFingerprintLeavesTheEntrysOtherFingerprints) {
    const auto image = localCursorImage(16, 24, 1);
    // The malformed text comes first, so the match shows that it does not stop the fingerprints
    // after it from being indexed.
    const LocalCursorCatalogIndex index({localCursorEntry("cursor", 16, 24, {"XYZ", localCursorDigest(image)})});
    EXPECT_EQ(localCursorIdOf(index.entry(image)), "cursor");
}

TEST(LocalCursorCatalogIndex, AnEntryWithoutFingerprintsIsHashedForButNeverReturned) {
    const LocalCursorCatalogIndex index({localCursorEntry("bare", 16, 24, {})});
    EXPECT_FALSE(index.entry(localCursorImage(16, 24, 1)));
    // Sharing the entry's size is enough to cause one hash, even though the entry has no
    // fingerprint to compare it with.
    EXPECT_EQ(index.hashCount(), 1u);
}

TEST(LocalCursorCatalogIndex, ASizeNoEntryHasIsNeverHashed) {
    const auto image = localCursorImage(16, 24, 1);
    const LocalCursorCatalogIndex index({localCursorEntry("cursor", 16, 24, {localCursorDigest(image)})});
    // 24 by 16 gives the same 1536 bytes as 16 by 24, so neither byte count nor content makes a
    // size known: width and height must each match.
    EXPECT_FALSE(index.entry(localCursorImage(24, 16, 1)));
    EXPECT_FALSE(index.entry(localCursorImage(16, 16, 1)));
    EXPECT_EQ(index.hashCount(), 0u);
    EXPECT_FALSE(LocalCursorCatalogIndex().entry(image));
}

TEST(LocalCursorCatalogIndex, TheSameBytesAtAnotherShapeDoNotMatch) {
    const auto tall = localCursorImage(16, 32, 1);
    const auto wide = localCursorImage(32, 16, 1);
    // Both hold 16 * 32 * 4 = 2048 bytes from the same seed, so their digests are equal and only
    // the shape can separate them.
    ASSERT_EQ(tall.pixels(), wide.pixels());
    // A wide entry exists, so the wide image is hashed, yet finds nothing.
    const LocalCursorCatalogIndex index(
        {localCursorEntry("tall", 16, 32, {localCursorDigest(tall)}), localCursorEntry("wide", 32, 16, {})});
    EXPECT_EQ(localCursorIdOf(index.entry(tall)), "tall");
    EXPECT_EQ(localCursorIdOf(index.entry(wide)), "(none)");
    EXPECT_EQ(index.hashCount(), 2u);
}

TEST(LocalCursorCatalogIndex, OfEntriesSharingAKeyTheLaterWins) {
    const auto image = localCursorImage(16, 24, 1);
    const auto digest = localCursorDigest(image);
    const LocalCursorCatalogIndex index({localCursorEntry("earlier", 16, 24, {digest}),
                                         localCursorEntry("later", 16, 24, {digest}),
                                         localCursorEntry("otherSize", 24, 16, {digest})});
    // The last entry listed has the same digest but another size. It does not win here, so the key
    // combines size and digest.
    EXPECT_EQ(localCursorIdOf(index.entry(image)), "later");
    EXPECT_EQ(localCursorIdOf(index.entry(localCursorImage(16, 24, 2))), "(none)");
    EXPECT_EQ(index.entries().front().id, "earlier");
}

}  // namespace
}  // namespace vantely
