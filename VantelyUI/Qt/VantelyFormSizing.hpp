#pragma once

#include <optional>

class QWidget;

namespace vantely {

/// A size proposed for a sheet, in points; an absent side is left to the
/// window system.
struct VantelyProposedSize {
    std::optional<double> width;
    std::optional<double> height;

    friend bool operator==(const VantelyProposedSize&, const VantelyProposedSize&) = default;
};

/// The size a form sheet proposes for its content `root`: its ideal width,
/// and its height at that width (for content whose height follows its width)
/// or else its ideal height. A side the content has no ideal for is absent.
VantelyProposedSize formSheetProposedSize(const QWidget& root);

/// The sizing of a form sheet whose height may be fixed.
struct VantelyFormSizing {
    /// The sheet's height in points; absent, or not a finite number at least
    /// zero, leaves the form sheet's own.
    std::optional<double> height;

    /// The form sheet's proposal for `root`, its height replaced by `height`
    /// when one is set.
    VantelyProposedSize proposedSize(const QWidget& root) const;
};

}  // namespace vantely
