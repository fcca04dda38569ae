#pragma once

#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtSvg/QSvgRenderer>

#include <string_view>

class QPainter;

namespace vantely {

/// A named image of the interface bundle, read once when made: a drawing or
/// a raster picture. A name missing from the bundle, or a file that is
/// neither, gives an artwork that draws nothing.
class ComputerIllustrationArtwork {
public:
    explicit ComputerIllustrationArtwork(std::string_view name);

    bool isNull() const { return !drawing_.isValid() && raster_.isNull(); }

    /// Draws the artwork stretched over `target`, its proportions not kept.
    void render(QPainter& painter, const QRectF& target);

    /// Where to draw the artwork so that it fills `frame` with its
    /// proportions kept, centred: a target as large as the frame or larger,
    /// whose overflow the caller cuts. The frame itself when the artwork has
    /// no size.
    QRectF filling(const QRectF& frame) const;

private:
    QSvgRenderer drawing_;
    QImage raster_;
};

}  // namespace vantely
