/*
 * Loads a bundle picture as an SVG drawing or a raster and renders it at a requested size. Loading
 * fills at most one of the two, and an image with neither renders nothing. Making a template
 * changes only the size and a flag on a copy; the recolouring waits until rendering. The free
 * functions look an artwork up by its raw value and follow the same path.
 */
#include "VantelyUI/Qt/VantelyArtworkImage.hpp"

#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

bool artworkImagePixels(double value) {
    return std::isfinite(value) && value > 0 && value <= VantelyArtworkImage::maximumPixels;
}

}  // namespace

VantelyArtworkImage VantelyArtworkImage::named(std::string_view name, const InterfaceBundle& bundle) {
    VantelyArtworkImage image;
    const auto path = bundle.namedImage(name);
    if (!path) {
        return image;
    }
    const auto file = QString::fromStdString(path->string());
    if (path->extension() == ".svg") {
        auto drawing = std::make_shared<QSvgRenderer>(file);
        // A file that does not parse leaves the image without a picture and its size unset.
        if (drawing->isValid()) {
            image.size_ = drawing->defaultSize();
            image.drawing_ = std::move(drawing);
        }
    } else {
        // A failed read gives a null QImage, which isNull then reports, so no separate check is
        // needed.
        image.raster_ = QImageReader(file).read();
        image.size_ = image.raster_.size();
    }
    return image;
}

VantelyArtworkImage VantelyArtworkImage::templated() const {
    // The sides are tested first because the scaling below divides by the larger one.
    if (isNull() || !(size_.width() > 0) || !(size_.height() > 0)) {
        return *this;
    }
    auto copy = *this;
    // A 50 by 100 picture has the factor 25 / 100 = 0.25 and becomes 12.5 by 25 points.
    copy.size_ = size_ * (templateSide / std::max(size_.width(), size_.height()));
    copy.template_ = true;
    return copy;
}

QImage VantelyArtworkImage::render(QSizeF size, qreal devicePixelRatio, const std::optional<QColor>& tint) const {
    // Partial pixels round up: 12.5 points at ratio 1 take 13 pixels. The checks follow the
    // rounding and precede the casts, so a NaN or huge size never reaches an int.
    const double width = std::ceil(size.width() * devicePixelRatio);
    const double height = std::ceil(size.height() * devicePixelRatio);
    if (isNull() || !artworkImagePixels(devicePixelRatio) || !artworkImagePixels(width) ||
        !artworkImagePixels(height)) {
        return {};
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF target(0, 0, width, height);
        if (drawing_) {
            drawing_->render(&painter, target);
        } else {
            painter.drawImage(target, raster_);
        }
        if (template_) {
            // A template keeps only its coverage, in one colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            // The tint counts only for a template; other images ignore it.
            painter.fillRect(image.rect(), tint.value_or(VantelyTheme::label()));
        }
    }
    // Comes after painting because the target rectangle is in pixels, and a ratio set earlier
    // would scale it again.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

VantelyArtworkImage image(VantelyArtwork artwork) { return image(artwork, interfaceBundle()); }

VantelyArtworkImage image(VantelyArtwork artwork, const InterfaceBundle& bundle) {
    return VantelyArtworkImage::named(rawValue(artwork), bundle);
}

VantelyArtworkImage templateImage(VantelyArtwork artwork) { return templateImage(artwork, interfaceBundle()); }

VantelyArtworkImage templateImage(VantelyArtwork artwork, const InterfaceBundle& bundle) {
    return image(artwork, bundle).templated();
}

}  // namespace vantely
