/*
 * Chooses the picture and the fallback symbol of a device icon. The constructor copies what a
 * device profile knows, and `pictureName` then tries those facts from the most specific to the
 * least. `symbolName` looks at the device kind alone. Both draw on one table with a row per kind,
 * whose order must match the enumeration.
 */
#include "VantelyUI/VantelyDeviceIconSubject.hpp"

#include <array>
#include <cctype>
#include <cstddef>

#include "VantelyClient/RemoteDeviceProfile.hpp"

namespace vantely {
namespace {

using DeviceIconKind = RemoteDeviceKind;

// Both views refer to string literals in the table below, so they stay valid for the whole run.
struct DeviceIconKindNames {
    std::string_view picture;  // empty: the kind has no picture of its own
    std::string_view symbol;
};

// In case order of RemoteDeviceKind.
constexpr std::array<DeviceIconKindNames, caseCount<DeviceIconKind>()> deviceIconKindNames{{
    {"", "desktopcomputer"},                        // computer
    {"", "laptopcomputer"},                         // laptop
    {"", "ipad"},                                   // tablet
    {"", "iphone"},                                 // phone
    {"", "server.rack"},                            // server
    {"", "pc"},                                     // pcTower
    {"", "cpu"},                                    // singleBoard
    {"", "rectangle.on.rectangle"},                 // virtualMachine
    {"NearbyIMacClassic", "desktopcomputer"},       // imacClassic
    {"NearbyIMac", "desktopcomputer"},              // imac
    {"NearbyMacMini", "macmini"},                   // macMini
    {"NearbyMacMiniCompact", "macmini"},            // macMiniCompact
    {"NearbyMacStudio", "macstudio"},               // macStudio
    {"NearbyMacPro", "desktopcomputer"},            // macProFront
    {"NearbyMacProCylinder", "macpro.gen2"},        // macProCylinder
    {"NearbyMacBookAir", "laptopcomputer"},         // macBookAir
    {"NearbyMacBookNeo", "laptopcomputer"},         // macBookNeo
    {"NearbyMacBookProClassic", "laptopcomputer"},  // macBookProClassic
    {"NearbyMacBookPro", "laptopcomputer"},         // macBookPro
}};

// Out-of-range values (a cast from bad data) read as the generic computer.
const DeviceIconKindNames& deviceIconNames(DeviceIconKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < deviceIconKindNames.size() ? deviceIconKindNames[index] : deviceIconKindNames.front();
}

// A picture in the table marks a kind as a Mac. Computer and laptop have none but are let through
// by name, since either may be a Mac whose model is not known; a tablet or server gets false.
bool deviceIconShowsUnknownMac(DeviceIconKind kind) {
    return kind == DeviceIconKind::computer || kind == DeviceIconKind::laptop || !deviceIconNames(kind).picture.empty();
}

// Any palette other than `macBookNeo` uses the iMac base name. Silver is the plain picture and
// adds no suffix, while blue on the iMac palette gives "NearbyIMac" + "Blue".
std::string deviceIconVariantName(const RemoteDeviceArtworkVariant& variant) {
    std::string name(variant.palette == RemoteDeviceArtworkVariant::Palette::macBookNeo ? "NearbyMacBookNeo"
                                                                                        : "NearbyIMac");
    if (variant.color != RemoteDeviceArtworkVariant::Color::silver) {
        std::string color(caseName(variant.color));
        // toupper is undefined for negative values, hence the cast to unsigned char first; front()
        // needs a non-empty case name.
        color.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(color.front())));
        name += color;
    }
    return name;
}

}  // namespace

VantelyDeviceIconSubject::VantelyDeviceIconSubject(const RemoteDeviceProfile& profile)
    : kind(profile.kind()), artworkKind(profile.artworkKind()), artworkVariant(profile.artworkVariant()) {
    // The name is stored as a string of the subject's own.
    if (const auto name = profile.supplementalArtworkName()) {
        supplementalArtworkName.emplace(*name);
    }
}

std::optional<std::string> VantelyDeviceIconSubject::pictureName() const {
    if (supplementalArtworkName) {
        return supplementalArtworkName;
    }
    // This test comes before the variant's, so a variant without an artwork kind has no effect.
    if (!artworkKind) {
        return deviceIconShowsUnknownMac(kind) ? std::optional<std::string>("NearbyUnknownMac") : std::nullopt;
    }
    // The variant outranks the artwork kind's own picture, which knows no colour.
    if (artworkVariant) {
        return deviceIconVariantName(*artworkVariant);
    }
    const auto picture = deviceIconNames(*artworkKind).picture;
    return picture.empty() ? std::nullopt : std::optional<std::string>(picture);
}

// The artwork kind is not consulted: a `computer` with `macStudio` artwork has the picture
// "NearbyMacStudio" but the symbol "desktopcomputer".
std::string_view VantelyDeviceIconSubject::symbolName() const { return deviceIconNames(kind).symbol; }

}  // namespace vantely
