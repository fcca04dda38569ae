/*
 * Supplies fixed colours from function-local statics and palette colours read on each call. A
 * caller that stores a palette colour keeps the scheme of that moment.
 */
#include "VantelyUI/Qt/VantelyTheme.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

namespace vantely {

const QColor& VantelyTheme::accent() {
    static const QColor color = QColor::fromRgb(41, 122, 233);
    return color;
}

const QColor& VantelyTheme::highPerformanceTint() {
    static const QColor color = QColor::fromRgbF(0.76f, 0.9f, 0.8f);
    return color;
}

QColor VantelyTheme::label() { return QGuiApplication::palette().color(QPalette::WindowText); }

QColor VantelyTheme::separator() {
    auto color = label();
    // Replaces the label's alpha, not scales it, so the result does not depend on the palette's
    // own alpha.
    color.setAlphaF(0.1f);
    return color;
}

QColor VantelyTheme::windowBackground() { return QGuiApplication::palette().color(QPalette::Window); }

QColor VantelyTheme::controlBackground() { return QGuiApplication::palette().color(QPalette::Base); }

}  // namespace vantely
