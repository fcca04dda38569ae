/*
 * Builds a font by copying the application's font and setting size and weight from the style, so
 * the family and other attributes carry over. The one-argument overload looks up the style's own
 * weight and passes it to the other.
 */
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

#include <QtGui/QGuiApplication>

namespace vantely {

double textStylePointSize(VantelyTextStyle style) {
    switch (style) {
    case VantelyTextStyle::largeTitle: return 26;
    case VantelyTextStyle::title: return 22;
    case VantelyTextStyle::title2: return 17;
    case VantelyTextStyle::title3: return 15;
    case VantelyTextStyle::headline: return 13;
    case VantelyTextStyle::body: return 13;
    case VantelyTextStyle::callout: return 12;
    case VantelyTextStyle::subheadline: return 11;
    case VantelyTextStyle::caption: return 10;
    }
    // Reached only by a value outside the listed styles, which gets the same size as body.
    return 13;
}

QFont::Weight textStyleWeight(VantelyTextStyle style) {
    return style == VantelyTextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

QFont textStyleFont(VantelyTextStyle style) { return textStyleFont(style, textStyleWeight(style)); }

QFont textStyleFont(VantelyTextStyle style, QFont::Weight weight) {
    auto font = QGuiApplication::font();
    font.setPointSizeF(textStylePointSize(style));
    font.setWeight(weight);
    return font;
}

}  // namespace vantely
