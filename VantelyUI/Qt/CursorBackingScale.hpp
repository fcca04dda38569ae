#pragma once

#include <optional>

class QWidget;

namespace vantely {

/// The device-pixel ratio of the window `widget` lives in; nothing while that
/// window has no native window yet.
std::optional<double> cursorWindowBackingScale(const QWidget& widget);

/// The window's backing scale, else the primary screen's, else 1.
double cursorCurrentBackingScale(const QWidget& widget);

}  // namespace vantely
