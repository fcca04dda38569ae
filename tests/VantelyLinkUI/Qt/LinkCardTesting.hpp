#pragma once

#include <QtWidgets/QWidget>

#include <algorithm>
#include <string>

#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely::testing {

/// The width of the main window's detail column.
inline constexpr int linkCardColumnWidth = 480;

/// Shows `widget` at `width`, as tall as its content then needs.
inline void fitLinkCard(QWidget& widget, int width = linkCardColumnWidth) {
    widget.show();
    processPendingEvents();
    widget.resize(width, std::max(widget.sizeHint().height(), widget.heightForWidth(width)));
    processPendingEvents();
}

/// `widget` fitted at `width` in the light and the dark look, saved for
/// review as "<name>-<look>".
inline void saveLinkCardScreenshots(QWidget& widget, const std::string& name, int width = linkCardColumnWidth) {
    for (const auto& look : {componentLooks[0], componentLooks[1]}) {
        ScopedComponentLook scoped(look);
        fitLinkCard(widget, width);
        saveScreenshot(widget, "VantelyLinkUI/cards", name + "-" + look.name);
    }
}

}  // namespace vantely::testing
