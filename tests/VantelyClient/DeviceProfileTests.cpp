/*
 * Checks what a device profile concludes from a reported model identifier, an optional kind and an
 * optional enclosure colour. The identifier is trimmed and validated first; the kind then comes
 * from the caller, the catalog or the name, and artwork answers follow only while the kind agrees
 * with the catalog. Further tests cover joining a colour to an identifier, merging two reports of
 * one device, and equality. Most are tables whose rows each show one rule, and an empty profile,
 * with no identifier and kind computer, stands for a report that can't be used.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "VantelyClient/RemoteDeviceProfile.hpp"

namespace vantely {
namespace {

using Kind = RemoteDeviceKind;
using Variant = RemoteDeviceArtworkVariant;
using Palette = RemoteDeviceArtworkVariant::Palette;
using Color = RemoteDeviceArtworkVariant::Color;

/// What a profile answers, field by field, so one row states all of it.
struct ProfileAnswers {
    // Holds the trimmed text in its original letter case, or nothing if the input was refused.
    std::optional<std::string> modelIdentifier;
    Kind kind;
    // Empty when there is no artwork for the key or the kind was overridden, even though kind
    // itself always has a value.
    std::optional<Kind> artworkKind;
    std::optional<Variant> artworkVariant;
    // A second source of pictures, looked up on its own: in the rows below it appears where
    // artworkKind is empty.
    std::optional<std::string_view> supplementalArtworkName;
};

// Failures are reported at these lines, so the caller's SCOPED_TRACE is what tells the rows apart.
void expectProfileAnswers(const RemoteDeviceProfile& profile, const ProfileAnswers& expected) {
    EXPECT_EQ(profile.modelIdentifier(), expected.modelIdentifier);
    EXPECT_EQ(profile.kind(), expected.kind);
    EXPECT_EQ(profile.artworkKind(), expected.artworkKind);
    EXPECT_EQ(profile.artworkVariant(), expected.artworkVariant);
    EXPECT_EQ(profile.supplementalArtworkName(), expected.supplementalArtworkName);
}

struct ProfileBuildCase {
    const char* label;
    std::optional<std::string> modelIdentifier;
    // No value asks for inference; a given kind is kept as it is, even when the identifier is
    // dropped.
    std::optional<Kind> kind;
    ProfileAnswers expected;
};

// The two sides of the length limit: 128 bytes are kept and 129 are dropped.
const std::string identifierOf128Bytes(128, 'M');
const std::string identifierOf129Bytes(129, 'M');

// Lookups try the full key, then its base without the colour suffix. "Mac15,4@ECOLOR=3" has its
// own yellow variant, while "@ECOLOR=2" is not listed and gets the silver of "Mac15,4". A suffixed
// entry can also override the base: "Mac14,8@ECOLOR=1" is a server, plain "Mac14,8" a macProFront.
// Giving a kind other than the catalog's turns off both kinds of artwork. An identifier with an
// inner tab, a zero-width space or invalid UTF-8 is dropped whole, not cut short.
TEST(DeviceProfile, BuildsFromIdentifierAndKind) {
    const ProfileBuildCase cases[] = {
        {"blanks around, kind from the catalog",
         "  MacBookPro18,3 \n",
         std::nullopt,
         {"MacBookPro18,3", Kind::macBookPro, Kind::macBookPro, std::nullopt, std::nullopt}},
        {"colour suffix with artwork and variant of its own",
         "Mac15,4@ECOLOR=3",
         std::nullopt,
         {"Mac15,4@ECOLOR=3", Kind::imac, Kind::imac, Variant{Palette::imac, Color::yellow}, std::nullopt}},
        {"colour suffix the catalog lacks: artwork and variant of the base",
         "Mac15,4@ECOLOR=2",
         std::nullopt,
         {"Mac15,4@ECOLOR=2", Kind::imac, Kind::imac, Variant{Palette::imac, Color::silver}, std::nullopt}},
        {"base found after leading @",
         "@Mac15,4",
         std::nullopt,
         {"@Mac15,4", Kind::imac, Kind::imac, Variant{Palette::imac, Color::silver}, std::nullopt}},
        {"own palette",
         "Mac17,5@ECOLOR=13",
         std::nullopt,
         {"Mac17,5@ECOLOR=13", Kind::macBookNeo, Kind::macBookNeo, Variant{Palette::macBookNeo, Color::citrus},
          std::nullopt}},
        {"older model: supplemental name only",
         "MacBook4,1,black",
         std::nullopt,
         {"MacBook4,1,black", Kind::laptop, std::nullopt, std::nullopt, "NearbyCoreTypesMacbookBlack"}},
        {"supplemental name of the exact key first",
         "MacBook10,1@ECOLOR=157,157,160",
         std::nullopt,
         {"MacBook10,1@ECOLOR=157,157,160", Kind::laptop, std::nullopt, std::nullopt,
          "NearbyCoreTypesMacbookRetinaSpaceGray"}},
        {"supplemental name of the base otherwise",
         "MacBook10,1@ECOLOR=1",
         std::nullopt,
         {"MacBook10,1@ECOLOR=1", Kind::laptop, std::nullopt, std::nullopt, "NearbyCoreTypesMacbookRetinaSilver"}},
        {"suffixed kind entry overrides the base",
         "Mac14,8@ECOLOR=1",
         std::nullopt,
         {"Mac14,8@ECOLOR=1", Kind::server, std::nullopt, std::nullopt, "NearbyCoreTypesMacpro2019Rackmount"}},
        {"artwork only with the suffix: plain key has none",
         "Mac14,8",
         std::nullopt,
         {"Mac14,8", Kind::macProFront, std::nullopt, std::nullopt, std::nullopt}},
        {"artwork only with the suffix: suffixed key has it",
         "Mac14,8@ECOLOR=0",
         std::nullopt,
         {"Mac14,8@ECOLOR=0", Kind::macProFront, Kind::macProFront, std::nullopt, std::nullopt}},
        {"explicit kind that differs disables artwork",
         "MacBookPro18,3",
         Kind::laptop,
         {"MacBookPro18,3", Kind::laptop, std::nullopt, std::nullopt, std::nullopt}},
        {"explicit kind that differs disables the supplemental name",
         "MacBook4,1,black",
         Kind::server,
         {"MacBook4,1,black", Kind::server, std::nullopt, std::nullopt, std::nullopt}},
        {"128 bytes kept",
         identifierOf128Bytes,
         std::nullopt,
         {identifierOf128Bytes, Kind::computer, std::nullopt, std::nullopt, std::nullopt}},
        {"129 bytes dropped",
         identifierOf129Bytes,
         std::nullopt,
         {std::nullopt, Kind::computer, std::nullopt, std::nullopt, std::nullopt}},
        {"129 bytes dropped, given kind kept",
         identifierOf129Bytes,
         Kind::tablet,
         {std::nullopt, Kind::tablet, std::nullopt, std::nullopt, std::nullopt}},
        {"empty", "", std::nullopt, {std::nullopt, Kind::computer, std::nullopt, std::nullopt, std::nullopt}},
        {"blanks only",
         " \u3000 ",
         std::nullopt,
         {std::nullopt, Kind::computer, std::nullopt, std::nullopt, std::nullopt}},
        {"inner tab", "Mac15,4\t1", Kind::imac, {std::nullopt, Kind::imac, std::nullopt, std::nullopt, std::nullopt}},
        {"inner format character (zero-width space)",
         "Mac15,4\u200B",
         std::nullopt,
         {std::nullopt, Kind::computer, std::nullopt, std::nullopt, std::nullopt}},
        {"not UTF-8",
         "Mac15,4\xFF",
         std::nullopt,
         {std::nullopt, Kind::computer, std::nullopt, std::nullopt, std::nullopt}},
        {"no identifier",
         std::nullopt,
         std::nullopt,
         {std::nullopt, Kind::computer, std::nullopt, std::nullopt, std::nullopt}},
        {"no identifier, given kind",
         std::nullopt,
         Kind::phone,
         {std::nullopt, Kind::phone, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        expectProfileAnswers(RemoteDeviceProfile(row.modelIdentifier, row.kind), row.expected);
    }
}

// The identifier is given without a kind, so the result is purely inferred.
struct KindInferenceCase {
    const char* identifier;
    Kind expected;
};

// The catalog is asked before the name rules, so "Tower" and "VMware" are computers although
// "PC-Tower" and "VMware20,1" get a kind by name. Names that contain one another need the more
// specific rule first: "MacBookPro99,1" must not end as the laptop of "MacBook99,1", nor
// "VirtualMac2,1" as a Mac. Model numbers matter only through the catalog: uncatalogued
// "MacBookPro99,1" gives macBookProClassic, whereas "MacBookPro18,3" gives macBookPro.
TEST(DeviceProfile, InfersTheKindCatalogFirstThenByName) {
    const KindInferenceCase cases[] = {
        {"RaspberryPi4", Kind::singleBoard},
        {"Raspberry Pi 5 Model B", Kind::singleBoard},
        {"iPad13,1", Kind::tablet},
        {"iPhone15,2", Kind::phone},
        {"PC-Tower", Kind::pcTower},
        {"Tower", Kind::computer},     // catalogued
        {"Thinkpad", Kind::computer},  // nothing matches
        {"VMware", Kind::computer},    // catalogued
        {"VMware20,1", Kind::virtualMachine},
        {"QEMU-q35", Kind::virtualMachine},
        {"VirtualMac2,1", Kind::virtualMachine},
        {"Notebook", Kind::laptop},
        {"Rackmount", Kind::server},
        {"Server", Kind::server},
        {"Xserve9,1", Kind::server},
        {"MacBookNeo1,1", Kind::macBookNeo},
        {"MacBookAir99,1", Kind::macBookAir},
        {"MacBookPro99,1", Kind::macBookProClassic},
        {"MacBook99,1", Kind::laptop},
        {"Macmini99,1", Kind::macMini},
        {"MacStudio1,1", Kind::macStudio},
        {"MacPro99,1", Kind::macProFront},
        {"MacPro6,1", Kind::macProCylinder},
        {"iMac99,1", Kind::imacClassic},
        {"Mac16,10", Kind::macMiniCompact},
        {"Macintosh", Kind::computer},
        {"Laptop@ECOLOR=1", Kind::laptop},  // by its base
        {"@@", Kind::computer},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(RemoteDeviceProfile(row.identifier).kind(), row.expected);
    }
}

// An expected identifier without a value means that the whole report was dropped, in which case
// the kind is computer.
struct EnclosureColorCase {
    const char* label;
    std::string modelIdentifier;
    std::optional<std::string> enclosureColor;
    std::optional<std::string> expectedIdentifier;
    Kind expectedKind;
};

// A colour is one or three numbers of up to three digits, each at most 255. A malformed colour is
// ignored and the identifier stays, but a well-formed one that contradicts an existing suffix
// drops the identifier. Agreement is judged on the text, so "03" contradicts "3", while the
// suffix's own letter case is kept as written. The length limit applies after joining: 110 bytes
// plus the 19 of "@ECOLOR=157,157,160" make 129, one too many.
TEST(DeviceProfile, AppendsAWellFormedEnclosureColor) {
    const EnclosureColorCase cases[] = {
        {"one number", "MacBookAir10,1", "2", "MacBookAir10,1@ECOLOR=2", Kind::macBookAir},
        {"three numbers", "MacBookPro16,1", "157,157,160", "MacBookPro16,1@ECOLOR=157,157,160",
         Kind::macBookProClassic},
        {"both trimmed", " MacBookPro16,1\n", " 0,0,255 ", "MacBookPro16,1@ECOLOR=0,0,255", Kind::macBookProClassic},
        {"no colour", "MacBookAir10,1", std::nullopt, "MacBookAir10,1", Kind::macBookAir},
        {"two numbers ignored", "MacBookAir10,1", "1,2", "MacBookAir10,1", Kind::macBookAir},
        {"256 ignored", "MacBookAir10,1", "256", "MacBookAir10,1", Kind::macBookAir},
        {"letter ignored", "MacBookAir10,1", "12a", "MacBookAir10,1", Kind::macBookAir},
        {"four digits ignored", "MacBookAir10,1", "0255", "MacBookAir10,1", Kind::macBookAir},
        {"empty piece ignored", "MacBookAir10,1", "1,,2", "MacBookAir10,1", Kind::macBookAir},
        {"empty colour ignored", "MacBookAir10,1", "", "MacBookAir10,1", Kind::macBookAir},
        {"agreeing suffix kept as written", "Mac15,4@ECOLOR=3", "3", "Mac15,4@ECOLOR=3", Kind::imac},
        {"agreeing suffix in other letter case", "Mac15,4@ecolor=3", "3", "Mac15,4@ecolor=3", Kind::imac},
        {"malformed colour beside a suffix ignored", "Mac15,4@ECOLOR=3", "1,2", "Mac15,4@ECOLOR=3", Kind::imac},
        {"disagreeing suffix", "Mac15,4@ECOLOR=3", "5", std::nullopt, Kind::computer},
        {"suffix agreeing only as a number", "Mac15,4@ECOLOR=3", "03", std::nullopt, Kind::computer},
        {"invalid identifier", " ", "3", std::nullopt, Kind::computer},
        {"combined identifier over 128 bytes", std::string(110, 'M'), "157,157,160", std::nullopt, Kind::computer},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // Takes no kind, so the expected kind is inferred from the identifier after any colour was
        // joined to it.
        const auto profile = RemoteDeviceProfile::withEnclosureColor(row.modelIdentifier, row.enclosureColor);
        EXPECT_EQ(profile.modelIdentifier(), row.expectedIdentifier);
        EXPECT_EQ(profile.kind(), row.expectedKind);
    }
}

// Follows the colour through to a lookup: the joined "MacBookAir10,1@ECOLOR=2" yields the space
// grey name, which shows that the suffix is in place before the artwork is resolved.
TEST(DeviceProfile, EnclosureColorSelectsTheSupplementalArtwork) {
    EXPECT_EQ(RemoteDeviceProfile::withEnclosureColor("MacBookAir10,1", "2").supplementalArtworkName(),
              "NearbyCoreTypesMacbookair2018SpaceGray");
}

// Either report may be absent, which differs from a report that is present but has no identifier.
struct ReconcileCase {
    const char* label;
    std::optional<RemoteDeviceProfile> first;
    std::optional<RemoteDeviceProfile> second;
    RemoteDeviceProfile expected;
};

// A lone report is returned as it is. With two, the models and kinds must agree, and the one with
// a colour wins in either position. Two different colours, or a report without an identifier, give
// the empty profile instead of a guess. Keys match regardless of letter case, and the first
// spelling is then kept: "Mac15,4" beside "MAC15,4" gives "Mac15,4".
TEST(DeviceProfile, ReconcilesTwoReports) {
    const RemoteDeviceProfile plain("Mac15,4");
    const RemoteDeviceProfile blue("Mac15,4@ECOLOR=5");
    const RemoteDeviceProfile yellow("Mac15,4@ECOLOR=3");
    // No identifier and kind computer: the result expected for reports that conflict, and for none
    // at all.
    const RemoteDeviceProfile empty;
    const ReconcileCase cases[] = {
        {"neither", std::nullopt, std::nullopt, empty},
        {"only the first", plain, std::nullopt, plain},
        {"only the second", std::nullopt, blue, blue},
        {"one without identifier", RemoteDeviceProfile(std::nullopt, Kind::imac), plain, empty},
        {"colour added by the second", plain, blue, blue},
        {"colour added by the first", blue, plain, blue},
        {"same key in other letter case: the first", plain, RemoteDeviceProfile("MAC15,4"), plain},
        {"same key, different kinds", plain, RemoteDeviceProfile("Mac15,4", Kind::server), empty},
        {"different models", plain, RemoteDeviceProfile("Mac16,2"), empty},
        {"two different colours", yellow, blue, empty},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto result = RemoteDeviceProfile::reconciled(row.first, row.second);
        // Both parts are compared separately, so a failure names the one that differs; together
        // they are what equality compares.
        EXPECT_EQ(result.modelIdentifier(), row.expected.modelIdentifier());
        EXPECT_EQ(result.kind(), row.expected.kind());
    }
}

// Equality looks at the results, not at how they were reached: a trimmed identifier with an
// inferred imac equals the same one with the kind given. Letter case counts here, unlike in
// reconciled, so "Mac15,4" and "MAC15,4" are different profiles. A tab alone is trimmed away to
// nothing, which leaves the same value as a default profile.
TEST(DeviceProfile, EqualityComparesIdentifierAndKind) {
    EXPECT_EQ(RemoteDeviceProfile(" Mac15,4 "), RemoteDeviceProfile("Mac15,4", Kind::imac));
    EXPECT_NE(RemoteDeviceProfile("Mac15,4"), RemoteDeviceProfile("MAC15,4"));
    EXPECT_NE(RemoteDeviceProfile("Mac15,4"), RemoteDeviceProfile("Mac15,4", Kind::computer));
    EXPECT_EQ(RemoteDeviceProfile(), RemoteDeviceProfile("\t", Kind::computer));
}

}  // namespace
}  // namespace vantely
