#pragma once

#include <QtCore/QSize>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "VantelyUI/Qt/DecorativeSide.hpp"
#include "VantelyUI/Qt/HostSymbolShape.hpp"
#include "VantelyUI/Qt/VantelyHostSymbolsArtwork.hpp"

namespace vantely {

/// A small outline pictogram of one kind of host entry in a square of `size`
/// points, centred in its widget: the kind's outline stroked in the accent
/// colour with round caps and joins, 0.075 of the side wide. Hidden from
/// assistive technologies; the place that shows it gives any label.
class VantelyHostSymbol final : public QWidget {
public:
    using Kind = HostSymbolKind;

    /// The largest side drawn, in points; a side that is not a positive
    /// finite number draws nothing.
    static constexpr double maximumSize = largestDecorativeSide;
    /// The line width as a share of the side: 1.8 units of the 24-unit grid.
    static constexpr double lineWidthScale = 0.075;

    VantelyHostSymbol(Kind kind, double size, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    /// The side, as limited above.
    double symbolSize() const { return size_; }
    double lineWidth() const { return lineWidthScale * size_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    double size_;
};

/// A fixed 112 × 86 point picture of a computer whose screen shows a
/// miniature application window: a monitor drawn from shapes on the control
/// background with accent outlines, or the blue all-in-one computer's artwork
/// with the flow backdrop on its screen. Hidden from assistive technologies.
/// Artwork missing from the interface bundle leaves its place empty.
class VantelyComputerIllustration final : public QWidget {
public:
    enum class Hardware { monitor, blueIMac };

    /// The picture's size, in points, in both variants.
    static constexpr QSize illustrationSize{112, 86};

    explicit VantelyComputerIllustration(Hardware hardware, QWidget* parent = nullptr);

    Hardware hardware() const { return hardware_; }

    QSize sizeHint() const override { return illustrationSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintMonitor(QPainter& painter, const QRectF& frame);
    void paintBlueIMac(QPainter& painter, const QRectF& frame);
    void paintDesktopPicture(QPainter& painter, const QRectF& frame);

    Hardware hardware_;
    /// The variant's artwork: the desktop picture of the monitor, or the
    /// all-in-one computer itself.
    ComputerIllustrationArtwork artwork_;
    /// The desktop picture cropped to its frame, for the ratio it was made at.
    QImage desktop_;
};

}  // namespace vantely
