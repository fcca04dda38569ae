#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {

class VantelyPinnedFooterLayout;

/// The bar pinned to the bottom of a screen: its content in a band centred
/// across the full width offered, the band at most `maximumContentWidth`
/// wide including 20 points of padding at the sides, 12 above and 8 below.
///
/// Behind the bar lies its backdrop, a widget of its own stacked just under
/// the bar among the bar's siblings: as wide as the bar, from 40 points
/// above the bar down to the window's bottom edge, so what scrolls under
/// the bar's upper edge fades into it. The fade is the window colour, rising
/// from clear at the top to 80 % at half the backdrop's height, with the
/// window colour laid over it from clear at the top to opaque at the bottom;
/// with reduced transparency (read live), opaque window colour throughout.
/// The backdrop takes no input, so clicks on the fade reach what lies
/// behind, and assistive technologies pass over it. A bar that is a window
/// of its own keeps its backdrop within itself.
class VantelyPinnedFooter final : public QWidget {
public:
    /// How far the backdrop reaches above the bar.
    static constexpr int backdropExtension = 40;
    /// The material's opacity once its fade is complete.
    static constexpr float materialOpacity = 0.8f;

    /// `content` (owned from here on; none leaves the band empty) in a band of
    /// at most `maximumContentWidth` points; a maximum that is not a number,
    /// or below zero, gives the band no width.
    explicit VantelyPinnedFooter(QWidget* content, double maximumContentWidth = VantelyTheme::readableContentWidth,
                                 QWidget* parent = nullptr);
    ~VantelyPinnedFooter() override;

    /// The band's widest, as limited above.
    double maximumContentWidth() const;
    QWidget* content() const { return content_; }
    /// The padded band, in the bar's coordinates.
    QRect bandGeometry() const;
    /// The backdrop behind the bar.
    const QWidget& backdrop() const { return *backdrop_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Puts the backdrop under the bar where the bar now stands, and follows
    /// the widgets its place depends on.
    void placeBackdrop();
    void watch(QWidget* parent, QWidget* window);

    VantelyPinnedFooterLayout* layout_;
    QPointer<QWidget> content_;
    QPointer<QWidget> backdrop_;
    /// The parent and window whose size or place moves the backdrop.
    QPointer<QWidget> watchedParent_;
    QPointer<QWidget> watchedWindow_;
};

}  // namespace vantely
