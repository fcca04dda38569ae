#pragma once

#include <QtGui/QFont>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The text styles of the interface, from the largest to the smallest.
VANTELY_ENUM(VantelyTextStyle, largeTitle, title, title2, title3, headline, body, callout, subheadline, caption)

/// The style's size in points on the system interface font.
double textStylePointSize(VantelyTextStyle style);

/// The style's own weight: semibold for the headline, normal otherwise.
QFont::Weight textStyleWeight(VantelyTextStyle style);

/// The application's interface font family at the style's size, in the
/// given weight or else the style's own.
QFont textStyleFont(VantelyTextStyle style);
QFont textStyleFont(VantelyTextStyle style, QFont::Weight weight);

}  // namespace vantely
