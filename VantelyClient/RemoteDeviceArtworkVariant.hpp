#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Which coloured picture of a model to draw: the palette of the model family
/// and the colour within it. Raw values equal the case names (`caseName`,
/// `caseNamed`).
struct RemoteDeviceArtworkVariant {
    VANTELY_NESTED_ENUM(Palette, imac, macBookNeo);
    VANTELY_NESTED_ENUM(Color, silver, blue, green, pink, purple, orange, yellow, blush, citrus, indigo);

    Palette palette = Palette::imac;
    Color color = Color::silver;

    friend bool operator==(const RemoteDeviceArtworkVariant&, const RemoteDeviceArtworkVariant&) = default;
};

}  // namespace vantely
