#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QWidget>

#include "VantelyUI/Qt/DecorativeSide.hpp"
#include "VantelyUI/VantelyDeviceIconSubject.hpp"

namespace vantely {

/// The picture of a remote device in a square of `iconSize` points: the
/// device's named image from the interface bundle, fitted with its
/// proportions and drawn in its own colours, or else the symbol of its kind
/// at three quarters of the side in `tint`. Centred in its frame, and hidden
/// from assistive technologies. A picture missing from the bundle leaves the
/// square empty.
class VantelyDeviceIcon final : public QWidget {
public:
    /// The largest side drawn, in points; a side that is not a positive
    /// finite number draws nothing.
    static constexpr double maximumSize = largestDecorativeSide;
    /// The symbol's height as a share of the side.
    static constexpr double symbolScale = 0.75;

    VantelyDeviceIcon(RemoteDeviceKind kind, double size, QColor tint, QWidget* parent = nullptr);
    VantelyDeviceIcon(const RemoteDeviceProfile& profile, double size, QColor tint, QWidget* parent = nullptr);
    VantelyDeviceIcon(VantelyDeviceIconSubject subject, double size, QColor tint, QWidget* parent = nullptr);

    const VantelyDeviceIconSubject& subject() const { return subject_; }
    /// The side, as limited above.
    double iconSize() const { return size_; }
    const QColor& tint() const { return tint_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPicture(QPainter& painter, const QRectF& frame);
    void paintSymbol(QPainter& painter, const QRectF& frame);

    VantelyDeviceIconSubject subject_;
    double size_;
    QColor tint_;
    bool showsPicture_ = false;
    /// The named image, read once: a drawing or a raster picture.
    QSvgRenderer drawing_;
    QImage raster_;
    /// The kind's symbol as last rendered, for the ratio it was rendered at.
    QImage symbol_;
};

}  // namespace vantely
