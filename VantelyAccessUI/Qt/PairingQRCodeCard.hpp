#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "Platform/Core/RasterImage.hpp"

namespace vantely {

/// A QR code on a white card: the bitmap 12 points in from every edge,
/// fitted into the space left with its aspect ratio kept and enlarged without
/// smoothing, so modules keep hard edges; the card's corners rounded by 26
/// points (continuous), a 1-point border and a soft shadow below, both in
/// blue at 10 % opacity. It takes the size its layout gives it, never draws
/// text and is hidden from assistive technologies: the screen around it
/// gives the link as text.
class PairingQRCodeCard final : public QWidget {
public:
    static constexpr double inset = 12;
    static constexpr double cornerRadius = 26;
    static constexpr double borderWidth = 1;
    static constexpr float tintOpacity = 0.1f;
    static constexpr double shadowRadius = 24;
    static constexpr double shadowOffsetY = 8;
    /// The blue of the border and the shadow, before their opacity: sRGB (0, 122, 255).
    static QColor tint();

    explicit PairingQRCodeCard(const RasterImage& image, QWidget* parent = nullptr);

    /// The bitmap shown, at its own pixel size.
    const QImage& image() const { return image_; }
    /// Where the bitmap is drawn: as large as fits inside the inset, centred,
    /// its aspect ratio kept; empty when there is no room.
    QRectF imageRect() const;

    /// The bitmap and the inset around it.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace vantely
