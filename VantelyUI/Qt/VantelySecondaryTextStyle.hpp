#pragma once

#include <QtGui/QColor>

namespace vantely {

/// The foreground of secondary text, symbols and strokes: the label colour,
/// a little lighter, and less so under increased contrast. Resolve it where
/// it is drawn, with the environment's contrast at that moment.
class VantelySecondaryTextStyle {
public:
    VantelySecondaryTextStyle() = delete;

    static constexpr float standardOpacity = 0.8f;
    static constexpr float increasedContrastOpacity = 0.9f;

    static QColor resolve(bool increasedContrast);
};

}  // namespace vantely
