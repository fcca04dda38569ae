#pragma once

#include <QtGui/QColor>

namespace vantely {

/// The design system's colours and layout constants. The two brand colours
/// are made once and shared; the four platform colours come from the
/// application palette at each read, so they follow the desktop's light or
/// dark scheme at the moment they are drawn.
class VantelyTheme {
public:
    VantelyTheme() = delete;

    /// sRGB (41, 122, 233) / 255, opaque.
    static const QColor& accent();
    /// A pale mint, sRGB (0.76, 0.9, 0.8), opaque.
    static const QColor& highPerformanceTint();

    /// The text colour (the palette's window text).
    static QColor label();
    /// The window text at 10 % opacity.
    static QColor separator();
    /// The palette's window colour.
    static QColor windowBackground();
    /// The palette's base colour, behind lists, fields and cards.
    static QColor controlBackground();

    /// Layout constants, in points.
    static constexpr double screenPadding = 20;
    static constexpr double readableContentWidth = 720;
    static constexpr double sectionSpacing = 24;
    static constexpr double itemSpacing = 12;
    static constexpr double cardPadding = 24;
    static constexpr double cardCornerRadius = 22;
    static constexpr double controlCornerRadius = 20;
};

}  // namespace vantely
