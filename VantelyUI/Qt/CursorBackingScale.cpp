/*
 * Finds the device-pixel ratio for a widget through its top-level window, whose native handle may
 * not exist yet, and offers a second lookup that falls back until it has a number.
 */
#include "VantelyUI/Qt/CursorBackingScale.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace vantely {

std::optional<double> cursorWindowBackingScale(const QWidget& widget) {
    const auto* window = widget.window()->windowHandle();
    if (window == nullptr) return std::nullopt;
    return window->devicePixelRatio();
}

double cursorCurrentBackingScale(const QWidget& widget) {
    if (const auto windowScale = cursorWindowBackingScale(widget)) return *windowScale;
    if (const auto* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1.0;
}

}  // namespace vantely
