/*
 * Guards the lookup tables behind device profiles and the raw strings of their enums. The table
 * tests pass each table through one checker, which verifies case and order and returns the keys as
 * a set; the later tests use those sets to compare tables with one another. The enum tests then
 * pin spelling, order and round trips, including strings that must name nothing. An edit to a
 * table or an enum therefore usually needs a matching edit here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <span>
#include <string_view>

#include "VantelyClient/RemoteDeviceProfile.hpp"

namespace vantely {
namespace {

// Lets the checker read plain key tables and tables of entries alike. For a string_view both
// overloads fit equally well, and the non-template one wins, so .key is never asked of a
// string_view.
std::string_view catalogKeyOf(std::string_view key) { return key; }
template <class Entry>
std::string_view catalogKeyOf(const Entry& entry) {
    return entry.key;
}

/// The distinct keys of a table, after checking each is in lower case and
/// the table is in ascending byte order (what its binary search relies on).
template <class Entry>
std::set<std::string_view> checkedCatalogKeys(std::span<const Entry> table) {
    // The views point into the table's own text, so the set is valid only as long as that text is.
    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto key = catalogKeyOf(table[i]);
        // Looks for ASCII capitals only; digits, commas, '@' and '=' pass.
        EXPECT_TRUE(std::ranges::none_of(key, [](char c) { return c >= 'A' && c <= 'Z'; })) << key;
        if (i > 0) {
            // Strictly less, so a repeated key fails as well as a misplaced one, and the returned
            // set is then as large as the table.
            EXPECT_LT(catalogKeyOf(table[i - 1]), key);
        }
        keys.insert(key);
    }
    return keys;
}

// The exact sizes catch an entry lost or added by accident. A deliberate change to a table has to
// change its number here too.
TEST(DeviceProfileCatalog, TablesHoldTheirDistinctLowerCaseKeysInOrder) {
    EXPECT_EQ(checkedCatalogKeys(RemoteDeviceProfile::kindCatalog()).size(), 252u);
    EXPECT_EQ(checkedCatalogKeys(RemoteDeviceProfile::artworkKeys()).size(), 256u);
    EXPECT_EQ(checkedCatalogKeys(RemoteDeviceProfile::variantCatalog()).size(), 50u);
    EXPECT_EQ(checkedCatalogKeys(RemoteDeviceProfile::artworkNameCatalog()).size(), 158u);
}

struct SuffixOnlyArtworkCase {
    std::string_view plain;
    std::string_view suffixed;
};

// These models have a picture only under a key with a colour suffix. Adding the plain key would
// give a picture to a device that reports no colour, which the profile tests expect to have none
// for "Mac14,8".
TEST(DeviceProfileCatalog, SuffixOnlyArtworkKeysAreListedOnlySuffixed) {
    const SuffixOnlyArtworkCase cases[] = {
        {"mac14,8", "mac14,8@ecolor=0"},
        {"macpro7,1", "macpro7,1@ecolor=225,225,223"},
    };
    const auto keys = checkedCatalogKeys(RemoteDeviceProfile::artworkKeys());
    for (const auto& row : cases) {
        SCOPED_TRACE(row.plain);
        EXPECT_FALSE(keys.contains(row.plain));
        EXPECT_TRUE(keys.contains(row.suffixed));
        // The '@' belongs to the prefix: without it "mac14,8" would also count a longer model
        // number such as "mac14,80".
        const auto suffixedForms = std::ranges::count_if(
            keys, [&](std::string_view key) { return key.starts_with(std::string(row.plain) + "@"); });
        EXPECT_EQ(suffixedForms, 1);
    }
}

/// Every picture is of a catalogued Mac, so each artwork or variant key has a
/// kind through itself or its base: a key mistyped in one table shows here.
TEST(DeviceProfileCatalog, ArtworkAndVariantKeysHaveACataloguedKind) {
    const auto kindKeys = checkedCatalogKeys(RemoteDeviceProfile::kindCatalog());
    const auto artworkKeys = checkedCatalogKeys(RemoteDeviceProfile::artworkKeys());
    // Tries the full key first, then the part before '@': "mac14,8@ecolor=0" falls back to
    // "mac14,8". Without an '@', find gives npos and substr returns the whole key, so the second
    // lookup just repeats the first.
    auto isCatalogued = [&](std::string_view key) {
        return kindKeys.contains(key) || kindKeys.contains(key.substr(0, key.find('@')));
    };
    for (const auto key : artworkKeys) EXPECT_TRUE(isCatalogued(key)) << key;
    for (const auto& entry : RemoteDeviceProfile::variantCatalog()) {
        // Variants are held to a stricter rule than artwork names: their key must itself be in the
        // artwork table, suffix included, while a name needs just a catalogued kind.
        EXPECT_TRUE(artworkKeys.contains(entry.key)) << entry.key;
        EXPECT_TRUE(isCatalogued(entry.key)) << entry.key;
    }
    for (const auto& entry : RemoteDeviceProfile::artworkNameCatalog())
        EXPECT_TRUE(isCatalogued(entry.key)) << entry.key;
}

struct DeviceKindRawCase {
    RemoteDeviceKind kind;
    std::string_view raw;
};

// Raw strings are hyphenated and differ from the case names, as with macMini and "mac-mini". They
// are also the stored form in the profile's JSON, so changing one would make stored profiles with
// the old string decode as computer.
TEST(DeviceProfileKind, RawStringsOfEveryCaseInOrder) {
    const DeviceKindRawCase cases[] = {
        {RemoteDeviceKind::computer, "computer"},
        {RemoteDeviceKind::laptop, "laptop"},
        {RemoteDeviceKind::tablet, "tablet"},
        {RemoteDeviceKind::phone, "phone"},
        {RemoteDeviceKind::server, "server"},
        {RemoteDeviceKind::pcTower, "pc-tower"},
        {RemoteDeviceKind::singleBoard, "single-board"},
        {RemoteDeviceKind::virtualMachine, "virtual-machine"},
        {RemoteDeviceKind::imacClassic, "imac-classic"},
        {RemoteDeviceKind::imac, "imac"},
        {RemoteDeviceKind::macMini, "mac-mini"},
        {RemoteDeviceKind::macMiniCompact, "mac-mini-compact"},
        {RemoteDeviceKind::macStudio, "mac-studio"},
        {RemoteDeviceKind::macProFront, "mac-pro-front"},
        {RemoteDeviceKind::macProCylinder, "mac-pro-cylinder"},
        {RemoteDeviceKind::macBookAir, "macbook-air"},
        {RemoteDeviceKind::macBookNeo, "macbook-neo"},
        {RemoteDeviceKind::macBookProClassic, "macbook-pro-classic"},
        {RemoteDeviceKind::macBookPro, "macbook-pro"},
    };
    const auto all = allCases<RemoteDeviceKind>();
    // Must stop the test on a mismatch, since the loop indexes both lists up to the enum's size.
    ASSERT_EQ(std::size(cases), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(cases[i].raw);
        EXPECT_EQ(all[i], cases[i].kind);
        EXPECT_EQ(rawValue(cases[i].kind), cases[i].raw);
        // Reading the string back to the kind closes the round trip.
        EXPECT_EQ(remoteDeviceKind(cases[i].raw), cases[i].kind);
    }
}

// Covers a case name in place of the raw string, other letter case, an unlisted word, no text at
// all and a trailing blank; the lookup repairs none of them.
TEST(DeviceProfileKind, OtherRawStringsNameNoKind) {
    for (const std::string_view raw : {"macMini", "Mac-Mini", "toaster", "", "computer "}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(remoteDeviceKind(raw), std::nullopt);
    }
}

// Unlike device kinds, palettes and colours are read by their case names, again with exact letter
// case.
TEST(DeviceProfileKind, ArtworkVariantRawStringsAreTheCaseNames) {
    using Variant = RemoteDeviceArtworkVariant;
    EXPECT_EQ(caseNamed<Variant::Palette>("macBookNeo"), Variant::Palette::macBookNeo);
    EXPECT_EQ(caseNamed<Variant::Palette>("macbookneo"), std::nullopt);
    EXPECT_EQ(caseNamed<Variant::Color>("indigo"), Variant::Color::indigo);
    EXPECT_EQ(caseNamed<Variant::Color>("gold"), std::nullopt);
    // Pins the order as well as the members, so a new colour has to be added here at its own
    // place.
    const Variant::Color order[] = {Variant::Color::silver, Variant::Color::blue,   Variant::Color::green,
                                    Variant::Color::pink,   Variant::Color::purple, Variant::Color::orange,
                                    Variant::Color::yellow, Variant::Color::blush,  Variant::Color::citrus,
                                    Variant::Color::indigo};
    EXPECT_TRUE(std::ranges::equal(allCases<Variant::Color>(), order));
}

}  // namespace
}  // namespace vantely
