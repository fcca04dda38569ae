#pragma once

#include <QtGui/QFont>

namespace vantely {

/// The fonts the components share, each made on first read (after the
/// application object exists) and then shared for the rest of the process.
class VantelyTypography {
public:
    VantelyTypography() = delete;

    /// The headline style (semibold).
    static const QFont& headline();
    /// The third title style at semibold weight.
    static const QFont& title3Semibold();
    /// The title style, bold: the desktop's interface font has no rounded
    /// design, so this is the same font as `boldTitle()`.
    static const QFont& roundedTitle();
    /// The title style, bold.
    static const QFont& boldTitle();
    /// The subheadline style.
    static const QFont& subheadline();
    /// The caption style.
    static const QFont& caption();
};

}  // namespace vantely
