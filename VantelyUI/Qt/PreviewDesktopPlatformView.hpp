#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <optional>

#include "VantelyClient/RemotePixelRegion.hpp"

namespace vantely {

/// The stand-in for a remote desktop picture in a preview session: an opaque
/// black view with a two-colour gradient fitted to the shown region and a
/// label naming the region across its middle. The gradient starts hidden;
/// the preview session shows and hides it.
///
/// Its two layers are records this widget paints, their frames in points
/// with the origin at the lower left (the label's inside the gradient's).
/// Changes are painted at once; nothing animates. Main thread only.
class PreviewDesktopPlatformView final : public QWidget {
public:
    /// A linear gradient from `startPoint` to `endPoint` in unit coordinates
    /// of its frame (lower-left origin), `startColour` at the start.
    struct GradientLayer {
        QRectF frame;
        bool hidden = true;
        QColor startColour;
        QColor endColour;
        QPointF startPoint{0.5, 0};
        QPointF endPoint{0.5, 1};
    };
    /// One line of centred text.
    struct TextLayer {
        QRectF frame;
        QString string;
        double fontSize = 18;
        QColor foreground;
    };

    /// Zero-sized, showing the 1280 × 720 region at the origin.
    PreviewDesktopPlatformView();

    const GradientLayer& desktopLayer() const { return desktopLayer_; }
    const TextLayer& labelLayer() const { return labelLayer_; }
    const RemotePixelRegion& region() const { return region_; }

    /// Shows the region's size and corner and fits the picture to it; none
    /// changes nothing.
    void setRegion(std::optional<RemotePixelRegion> region);
    void setDesktopLayerHidden(bool hidden);
    /// Fits the gradient to the region inside the view, with a 30-point
    /// label strip across its middle; a view or region that cannot be
    /// fitted leaves the frames as they were.
    void layoutLayers();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    GradientLayer desktopLayer_;
    TextLayer labelLayer_;
    RemotePixelRegion region_;
};

}  // namespace vantely
