/*
 * Turns a widget's size hints into a proposed sheet size, where a negative hint leaves that side
 * absent and a usable fixed height overrides the computed one.
 */
#include "VantelyUI/Qt/VantelyFormSizing.hpp"

#include <QtWidgets/QWidget>

#include <cmath>

namespace vantely {

VantelyProposedSize formSheetProposedSize(const QWidget& root) {
    const auto ideal = root.sizeHint();
    VantelyProposedSize proposed{.width = std::nullopt, .height = std::nullopt};
    if (ideal.width() >= 0) {
        proposed.width = ideal.width();
    }
    // Width is settled first because wrapping content may need more height than its plain hint
    // says.
    const int height = root.hasHeightForWidth() && proposed.width ? root.heightForWidth(ideal.width()) : ideal.height();
    if (height >= 0) {
        proposed.height = height;
    }
    return proposed;
}

VantelyProposedSize VantelyFormSizing::proposedSize(const QWidget& root) const {
    auto proposed = formSheetProposedSize(root);
    if (height && std::isfinite(*height) && *height >= 0) {
        proposed.height = height;
    }
    return proposed;
}

}  // namespace vantely
