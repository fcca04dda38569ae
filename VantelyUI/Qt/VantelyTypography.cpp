/*
 * Keeps shared fonts in function-local statics, each built through textStyleFont on its first
 * call. The application font is read only then, so a later change to it does not reach fonts
 * already made.
 */
#include "VantelyUI/Qt/VantelyTypography.hpp"

#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {

const QFont& VantelyTypography::headline() {
    static const QFont font = textStyleFont(VantelyTextStyle::headline);
    return font;
}

const QFont& VantelyTypography::title3Semibold() {
    static const QFont font = textStyleFont(VantelyTextStyle::title3, QFont::DemiBold);
    return font;
}

// Forwards instead of building its own font, so both names return a reference to the same object.
const QFont& VantelyTypography::roundedTitle() { return boldTitle(); }

const QFont& VantelyTypography::boldTitle() {
    static const QFont font = textStyleFont(VantelyTextStyle::title, QFont::Bold);
    return font;
}

const QFont& VantelyTypography::subheadline() {
    static const QFont font = textStyleFont(VantelyTextStyle::subheadline);
    return font;
}

const QFont& VantelyTypography::caption() {
    static const QFont font = textStyleFont(VantelyTextStyle::caption);
    return font;
}

}  // namespace vantely
