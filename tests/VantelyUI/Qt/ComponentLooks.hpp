#pragma once

// The looks every component's screenshots are taken in, so a reviewer sees
// each one light and dark and under each accessibility setting: a look sets
// the application's palette and the shared interface environment, and puts
// both back when it ends.

#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely::testing {

struct ComponentLook {
    const char* name;
    bool dark = false;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool increasedContrast = false;
};

inline constexpr std::array<ComponentLook, 5> componentLooks{{
    {"light"},
    {"dark", true},
    {"reduce-motion", false, true},
    {"reduce-transparency", false, false, true},
    {"increased-contrast", false, false, false, true},
}};

/// A dark palette of the window-system kind: light text on dark grounds.
inline QPalette componentDarkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Base, QColor(44, 44, 46));
    palette.setColor(QPalette::AlternateBase, QColor(52, 52, 54));
    palette.setColor(QPalette::Text, QColor(235, 235, 235));
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    palette.setColor(QPalette::Highlight, QColor(41, 122, 233));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    // As a desktop's dark scheme does: disabled controls draw dimmed text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    return palette;
}

/// Applies `look` while it lives.
class ScopedComponentLook {
public:
    explicit ScopedComponentLook(const ComponentLook& look) : palette_(QApplication::palette()) {
        auto& environment = InterfaceEnvironment::shared();
        saved_ = {"saved", false, environment.reduceMotion(), environment.reduceTransparency(),
                  environment.increasedContrast()};
        apply(look);
        if (look.dark) QApplication::setPalette(componentDarkPalette());
    }
    ~ScopedComponentLook() {
        QApplication::setPalette(palette_);
        apply(saved_);
    }
    ScopedComponentLook(const ScopedComponentLook&) = delete;
    ScopedComponentLook& operator=(const ScopedComponentLook&) = delete;

private:
    static void apply(const ComponentLook& look) {
        auto& environment = InterfaceEnvironment::shared();
        environment.setReduceMotion(look.reduceMotion);
        environment.setReduceTransparency(look.reduceTransparency);
        environment.setIncreasedContrast(look.increasedContrast);
    }

    QPalette palette_;
    ComponentLook saved_;
};

/// Makes the widget of `make()` in every look, lays it out at its size hint
/// (or `size` when given) and saves it as
/// `screenshots/VantelyUI/components/<name>-<look>.png`.
inline void saveComponentScreenshots(std::string_view name, const std::function<std::unique_ptr<QWidget>()>& make,
                                     QSize size = {}) {
    for (const auto& look : componentLooks) {
        ScopedComponentLook scoped(look);
        auto widget = make();
        widget->setAutoFillBackground(true);
        widget->resize(size.isValid() ? size : widget->sizeHint().expandedTo(QSize(1, 1)));
        widget->ensurePolished();
        processPendingEvents();
        saveScreenshot(*widget, "VantelyUI/components", std::string(name) + "-" + look.name);
    }
}

}  // namespace vantely::testing
