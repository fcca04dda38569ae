#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "VantelyUI/Qt/DecorativeSide.hpp"
#include "VantelyUI/Qt/VantelyArtworkImage.hpp"
#include "VantelyUI/VantelyArtwork.hpp"

namespace vantely {

/// An artwork's picture in a square of `size` points: the bundle's image,
/// fitted inside the square keeping its proportions, centred, in its own
/// colours. Decorative, so hidden from assistive technologies. A picture
/// missing from the bundle leaves the square empty.
class VantelyArtworkBadge final : public QWidget {
public:
    /// The largest side drawn, in points; a side that is not a positive
    /// finite number draws nothing.
    static constexpr double maximumSize = largestDecorativeSide;

    VantelyArtworkBadge(VantelyArtwork artwork, double size, QWidget* parent = nullptr);

    VantelyArtwork artwork() const { return artwork_; }
    /// The side, as limited above.
    double badgeSize() const { return size_; }

    /// Where the picture lies in the widget: fitted in the centred square.
    QRectF pictureFrame() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VantelyArtwork artwork_;
    double size_;
    /// The bundle's image, read once, and its rendering for the ratio last drawn at.
    VantelyArtworkImage image_;
    QImage rendered_;
};

}  // namespace vantely
