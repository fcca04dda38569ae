#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VantelyClient/RemoteDeviceArtworkVariant.hpp"
#include "VantelyClient/RemoteDeviceKind.hpp"

namespace vantely {

class RemoteDeviceProfile;

/// What a device icon knows of its device, and the picture that follows from
/// it: a named image of the interface bundle ("Nearby…") when one is known,
/// otherwise a symbol for the kind of device.
struct VantelyDeviceIconSubject {
    /// A device known only by its kind: no artwork of its own.
    explicit VantelyDeviceIconSubject(RemoteDeviceKind kind) : kind(kind) {}
    /// The profile's kind and what the device catalog knows of its artwork.
    explicit VantelyDeviceIconSubject(const RemoteDeviceProfile& profile);

    RemoteDeviceKind kind;
    std::optional<RemoteDeviceKind> artworkKind;
    std::optional<RemoteDeviceArtworkVariant> artworkVariant;
    std::optional<std::string> supplementalArtworkName;

    /// The named image to show, by the first rule that applies: the
    /// supplemental name; without an artwork kind, "NearbyUnknownMac" for
    /// computers, laptops and Macs (nothing for other kinds); the variant's
    /// palette picture with its colour appended (nothing for silver), e.g.
    /// "NearbyIMacBlue"; the artwork kind's own picture (nothing for kinds
    /// that are not Macs).
    std::optional<std::string> pictureName() const;

    /// The symbol drawn without a picture, after `kind` alone: e.g. "ipad"
    /// for tablets, "laptopcomputer" for every MacBook.
    std::string_view symbolName() const;
};

}  // namespace vantely
