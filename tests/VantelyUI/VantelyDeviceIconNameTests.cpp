/*
 * Checks how a device icon subject turns what is known of a device into a picture name, which may
 * be absent, and a symbol name. Most tests fill the subject's fields by hand to try one rule at a
 * time; others build it from a RemoteDeviceProfile and follow a model identifier through to the
 * picture. Further tests cover numbers outside the enumerations and run the artwork script in its
 * check mode. Tables of labelled rows carry most of the cases, and the label or value traced in
 * the loop tells which row failed.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "VantelyClient/RemoteDeviceProfile.hpp"
#include "VantelyUI/VantelyDeviceIconSubject.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using Kind = RemoteDeviceKind;
using Palette = RemoteDeviceArtworkVariant::Palette;
using Color = RemoteDeviceArtworkVariant::Color;

// Builds a subject from the kind alone and then overwrites the three artwork fields, so a test can
// make combinations that a profile might not give, such as a variant without an artwork kind.
// Arguments left out become nullopt, meaning that nothing is known.
VantelyDeviceIconSubject deviceIconNameSubject(Kind kind, std::optional<Kind> artworkKind = std::nullopt,
                                               std::optional<RemoteDeviceArtworkVariant> variant = std::nullopt,
                                               std::optional<std::string> supplemental = std::nullopt) {
    VantelyDeviceIconSubject subject(kind);
    subject.artworkKind = artworkKind;
    subject.artworkVariant = variant;
    subject.supplementalArtworkName = std::move(supplemental);
    return subject;
}

// The rows fix the order of the rules. A supplemental name wins over everything else. Next comes
// the artwork kind: with a variant, the variant's palette and colour choose the picture, so
// macMini artwork with a blush macBookNeo variant gives "NearbyMacBookNeoBlush"; without one, the
// artwork kind chooses it. With no artwork kind a variant is ignored and the kind decides between
// the unknown Mac and no picture. Silver adds no colour to the name, while blue gives
// "NearbyIMacBlue".
TEST(VantelyDeviceIconName, ThePictureIsChosenByTheFirstRuleThatApplies) {
    const std::optional<std::string> none;
    const struct {
        const char* label;
        VantelyDeviceIconSubject subject;
        // Empty when the subject has no picture at all, which differs from the named picture for
        // an unknown Mac.
        std::optional<std::string> picture;
    } cases[] = {
        {"an iMac known by its kind alone", deviceIconNameSubject(Kind::imac), "NearbyUnknownMac"},
        {"a MacBook Pro known by its kind alone", deviceIconNameSubject(Kind::macBookPro), "NearbyUnknownMac"},
        {"a computer alone", deviceIconNameSubject(Kind::computer), "NearbyUnknownMac"},
        {"a laptop alone", deviceIconNameSubject(Kind::laptop), "NearbyUnknownMac"},
        {"a tablet alone", deviceIconNameSubject(Kind::tablet), none},
        {"a phone alone", deviceIconNameSubject(Kind::phone), none},
        {"a server alone", deviceIconNameSubject(Kind::server), none},
        {"a PC tower alone", deviceIconNameSubject(Kind::pcTower), none},
        {"a single-board computer alone", deviceIconNameSubject(Kind::singleBoard), none},
        {"a virtual machine alone", deviceIconNameSubject(Kind::virtualMachine), none},
        {"the silver iMac", deviceIconNameSubject(Kind::imac, Kind::imac, {{Palette::imac, Color::silver}}),
         "NearbyIMac"},
        {"the indigo iMac", deviceIconNameSubject(Kind::imac, Kind::imac, {{Palette::imac, Color::indigo}}),
         "NearbyIMacIndigo"},
        {"the blue iMac", deviceIconNameSubject(Kind::imac, Kind::imac, {{Palette::imac, Color::blue}}),
         "NearbyIMacBlue"},
        {"the silver MacBook Neo",
         deviceIconNameSubject(Kind::macBookNeo, Kind::macBookNeo, {{Palette::macBookNeo, Color::silver}}),
         "NearbyMacBookNeo"},
        {"the citrus MacBook Neo",
         deviceIconNameSubject(Kind::macBookNeo, Kind::macBookNeo, {{Palette::macBookNeo, Color::citrus}}),
         "NearbyMacBookNeoCitrus"},
        {"the variant's palette, not the artwork kind",
         deviceIconNameSubject(Kind::macMini, Kind::macMini, {{Palette::macBookNeo, Color::blush}}),
         "NearbyMacBookNeoBlush"},
        {"a variant without an artwork kind",
         deviceIconNameSubject(Kind::imac, std::nullopt, {{Palette::imac, Color::pink}}), "NearbyUnknownMac"},
        {"a supplemental name over everything",
         deviceIconNameSubject(Kind::tablet, Kind::imac, {{Palette::imac, Color::blue}}, "NearbyCoreTypesEmac"),
         "NearbyCoreTypesEmac"},
        {"a supplemental name for a kind without pictures",
         deviceIconNameSubject(Kind::server, std::nullopt, std::nullopt, "NearbyCoreTypesXserve"),
         "NearbyCoreTypesXserve"},
        {"the MacBook Pro's own artwork", deviceIconNameSubject(Kind::macBookPro, Kind::macBookPro),
         "NearbyMacBookPro"},
        {"the artwork kind, not the kind", deviceIconNameSubject(Kind::computer, Kind::macStudio), "NearbyMacStudio"},
        {"the front of a Mac Pro", deviceIconNameSubject(Kind::macProFront, Kind::macProFront), "NearbyMacPro"},
        {"artwork of a kind that is not a Mac", deviceIconNameSubject(Kind::imac, Kind::server), none},
    };
    for (const auto& [label, subject, picture] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(subject.pictureName(), picture);
    }
}

// Unlike pictureName, symbolName has an answer for every kind, including those that have no
// picture, such as server or tablet. Several kinds share a symbol, so a symbol can't be turned
// back into a kind.
TEST(VantelyDeviceIconName, EveryKindHasItsSymbol) {
    const struct {
        Kind kind;
        const char* symbol;
    } cases[] = {
        {Kind::computer, "desktopcomputer"},
        {Kind::laptop, "laptopcomputer"},
        {Kind::tablet, "ipad"},
        {Kind::phone, "iphone"},
        {Kind::server, "server.rack"},
        {Kind::pcTower, "pc"},
        {Kind::singleBoard, "cpu"},
        {Kind::virtualMachine, "rectangle.on.rectangle"},
        {Kind::imacClassic, "desktopcomputer"},
        {Kind::imac, "desktopcomputer"},
        {Kind::macMini, "macmini"},
        {Kind::macMiniCompact, "macmini"},
        {Kind::macStudio, "macstudio"},
        {Kind::macProFront, "desktopcomputer"},
        {Kind::macProCylinder, "macpro.gen2"},
        {Kind::macBookAir, "laptopcomputer"},
        {Kind::macBookNeo, "laptopcomputer"},
        {Kind::macBookProClassic, "laptopcomputer"},
        {Kind::macBookPro, "laptopcomputer"},
    };
    // Stops the build when a kind is added without a row here; the table now has 19 rows.
    static_assert(std::size(cases) == caseCount<Kind>());
    for (const auto& [kind, symbol] : cases) {
        SCOPED_TRACE(caseName(kind));
        EXPECT_EQ(VantelyDeviceIconSubject(kind).symbolName(), symbol);
    }
}

// Follows a model identifier through the profile into the subject. The part after "@" can change
// the picture: "Mac15,4@ECOLOR=5" gives the blue iMac, while "iMac21,1", which has no such part,
// gives the plain one. The last row has the general kind computer and still gets a picture of its
// own instead of the unknown Mac.
TEST(VantelyDeviceIconName, AProfileGivesItsKindAndCataloguedArtwork) {
    const struct {
        const char* modelIdentifier;
        Kind kind;
        std::optional<std::string> picture;
    } cases[] = {
        {"iMac21,1", Kind::imac, "NearbyIMac"},
        {"Mac15,4@ECOLOR=5", Kind::imac, "NearbyIMacBlue"},
        {"Mac17,5@ECOLOR=12", Kind::macBookNeo, "NearbyMacBookNeoIndigo"},
        {"MacBookPro18,3", Kind::macBookPro, "NearbyMacBookPro"},
        {"ADP2,1", Kind::computer, "NearbyCoreTypesMacpro"},
    };
    for (const auto& [modelIdentifier, kind, picture] : cases) {
        SCOPED_TRACE(modelIdentifier);
        const RemoteDeviceProfile profile(modelIdentifier);
        const VantelyDeviceIconSubject subject(profile);
        EXPECT_EQ(subject.kind, kind);
        // The artwork fields are compared with the profile's own answers, which shows that the
        // subject takes them over unchanged; the picture name is then checked against the literal
        // in the row.
        EXPECT_EQ(subject.artworkKind, profile.artworkKind());
        EXPECT_EQ(subject.artworkVariant, profile.artworkVariant());
        EXPECT_EQ(subject.supplementalArtworkName, profile.supplementalArtworkName());
        EXPECT_EQ(subject.pictureName(), picture);
    }
}

TEST(VantelyDeviceIconName, AProfileWithoutAModelShowsTheUnknownMac) {
    // The outer braces matter: with parentheses in their place, this line would declare a function
    // named subject instead of an object.
    const VantelyDeviceIconSubject subject{RemoteDeviceProfile()};
    EXPECT_EQ(subject.kind, Kind::computer);
    EXPECT_FALSE(subject.artworkKind.has_value());
    EXPECT_EQ(subject.pictureName(), "NearbyUnknownMac");
}

TEST(VantelyDeviceIconName, CasesOutsideTheEnumerationsDrawNoPicture) {
    // With 19 kinds this is the number 22, three past the count, so it matches no kind.
    const auto outside = static_cast<Kind>(caseCount<Kind>() + 3);
    EXPECT_EQ(VantelyDeviceIconSubject(outside).symbolName(), "desktopcomputer");
    // An artwork kind that is present but unknown gives no picture. It doesn't fall back to the
    // kind, which for an iMac alone would have given "NearbyUnknownMac".
    EXPECT_EQ(deviceIconNameSubject(Kind::imac, outside).pictureName(), std::nullopt);
}

TEST(VantelyDeviceIconName, TheCommittedArtworkIsWhatTheScriptDraws) {
    // Passes or fails on the script's exit status alone, so it needs python3 and the source tree
    // on the machine that runs the tests.
    const auto result =
        testing::runProcess({"python3", testing::sourceDirectory() + "/scripts/generate-ui-artwork.py", "--check"});
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace vantely
