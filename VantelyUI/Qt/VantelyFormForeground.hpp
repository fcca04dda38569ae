#pragma once

#include <QtGui/QColor>

#include <functional>

class QWidget;

namespace vantely {

/// Draws the text and symbols inside `widget` that set no colour of their own
/// in `colour()`, asked again whenever the application's palette or the
/// increased-contrast setting changes, for as long as `widget` lives.
void followForegroundStyle(QWidget& widget, std::function<QColor()> colour);

/// The primary style: the label colour.
QColor primaryForegroundStyle();
/// The secondary style under the current contrast setting.
QColor secondaryForegroundStyle();

}  // namespace vantely
