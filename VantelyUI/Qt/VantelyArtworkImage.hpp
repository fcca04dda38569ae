#pragma once

#include <QtCore/QSizeF>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <memory>
#include <optional>
#include <string_view>

#include "VantelyUI/VantelyArtwork.hpp"

class QSvgRenderer;

namespace vantely {

class InterfaceBundle;

/// A named image of the interface bundle (a drawing or a raster picture) with
/// the size it is shown at, in points. A template image is drawn by its
/// coverage alone, in one colour. Copies share the picture read once.
class VantelyArtworkImage {
public:
    /// The larger side of a template image, in points.
    static constexpr double templateSide = 25;
    /// The largest picture rendered, in pixels a side.
    static constexpr double maximumPixels = 4096;

    /// No picture: renders nothing.
    VantelyArtworkImage() = default;

    /// `images/<name>` of `bundle` at its own size (a drawing's document
    /// size, a raster's pixels); no picture when missing or unreadable.
    static VantelyArtworkImage named(std::string_view name, const InterfaceBundle& bundle);

    bool isNull() const { return drawing_ == nullptr && raster_.isNull(); }
    QSizeF size() const { return size_; }
    bool isTemplate() const { return template_; }

    /// A template copy whose larger side is `templateSide` points, both sides
    /// scaled alike; this image unchanged when it has no picture or a side is 0.
    VantelyArtworkImage templated() const;

    /// The picture stretched to `size` points at `devicePixelRatio` pixels a
    /// point (carried by the image): in its own colours, or a template in
    /// `tint` (the label colour when absent). A null image without a picture
    /// or when a side or the ratio is not a positive finite number or the
    /// pixels would exceed the maximum.
    QImage render(QSizeF size, qreal devicePixelRatio, const std::optional<QColor>& tint = std::nullopt) const;

private:
    std::shared_ptr<QSvgRenderer> drawing_;
    QImage raster_;
    QSizeF size_;
    bool template_ = false;
};

/// The artwork's image from the process's interface bundle, or from `bundle`.
VantelyArtworkImage image(VantelyArtwork artwork);
VantelyArtworkImage image(VantelyArtwork artwork, const InterfaceBundle& bundle);

/// The artwork's image as a template of `VantelyArtworkImage::templateSide`
/// points on its larger side; as `image` when missing or a side is 0.
VantelyArtworkImage templateImage(VantelyArtwork artwork);
VantelyArtworkImage templateImage(VantelyArtwork artwork, const InterfaceBundle& bundle);

}  // namespace vantely
