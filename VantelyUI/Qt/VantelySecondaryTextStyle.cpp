/*
 * Fades the current label colour by scaling its alpha, so any translucency the palette gives it is
 * kept.
 */
#include "VantelyUI/Qt/VantelySecondaryTextStyle.hpp"

#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {

QColor VantelySecondaryTextStyle::resolve(bool increasedContrast) {
    auto color = VantelyTheme::label();
    color.setAlphaF(color.alphaF() * (increasedContrast ? increasedContrastOpacity : standardOpacity));
    return color;
}

}  // namespace vantely
