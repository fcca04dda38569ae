/*
 * Shows a device either as a named picture from the interface bundle or as a tinted symbol. The
 * constructors for a kind and for a profile both wrap their argument in a subject and hand it to
 * the third, which loads the picture once. Painting then only chooses a branch and centres the
 * result, while the symbol is rendered at the first paint that needs it.
 */
#include "VantelyUI/Qt/VantelyDeviceIcon.hpp"

#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/DecorativeSide.hpp"
#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"

namespace vantely {
namespace {

QRectF deviceIconCentred(const QSizeF& picture, const QRectF& frame) {
    QRectF placed(QPointF(), picture);
    placed.moveCenter(frame.center());
    return placed;
}

// `picture` scaled to fit inside `frame` with its proportions, centred.
QRectF deviceIconFitted(QSizeF picture, const QRectF& frame) {
    // A picture without a size has no proportions to keep. Otherwise a 200 × 100 picture in a
    // 40-point frame becomes 40 × 20, with 10 points free above and below.
    if (picture.isEmpty()) {
        return {};
    }
    picture.scale(frame.size(), Qt::KeepAspectRatio);
    return deviceIconCentred(picture, frame);
}

}  // namespace

VantelyDeviceIcon::VantelyDeviceIcon(RemoteDeviceKind kind, double size, QColor tint, QWidget* parent)
    : VantelyDeviceIcon(VantelyDeviceIconSubject(kind), size, std::move(tint), parent) {}

VantelyDeviceIcon::VantelyDeviceIcon(const RemoteDeviceProfile& profile, double size, QColor tint, QWidget* parent)
    : VantelyDeviceIcon(VantelyDeviceIconSubject(profile), size, std::move(tint), parent) {}

VantelyDeviceIcon::VantelyDeviceIcon(VantelyDeviceIconSubject subject, double size, QColor tint, QWidget* parent)
    : QWidget(parent), subject_(std::move(subject)), size_(decorativeSide(size)), tint_(std::move(tint)) {
    hideFromAccessibility(*this);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    const auto name = subject_.pictureName();
    // Set from the name alone, not from whether a file was found: a subject with a named picture
    // never falls back to its symbol.
    showsPicture_ = name.has_value();
    const auto path = name ? interfaceBundle().namedImage(*name) : std::nullopt;
    if (!path) {
        return;
    }
    const auto file = QString::fromStdString(path->string());
    if (path->extension() == ".svg") {
        drawing_.load(file);
    } else {
        raster_ = QImageReader(file).read();
    }
}

QSize VantelyDeviceIcon::sizeHint() const {
    // Rounded up so a fractional side is not cut off: 20.5 gives a 21-point widget, in which
    // paintEvent centres the 20.5-point frame a quarter point from each edge.
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void VantelyDeviceIcon::paintEvent(QPaintEvent*) {
    if (size_ == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QRectF frame(0, 0, size_, size_);
    frame.moveCenter(QRectF(rect()).center());
    if (showsPicture_) {
        paintPicture(painter, frame);
    } else {
        paintSymbol(painter, frame);
    }
}

void VantelyDeviceIcon::paintPicture(QPainter& painter, const QRectF& frame) {
    // At most one of the two was loaded, by the file's extension; when neither holds a picture,
    // nothing is drawn.
    if (drawing_.isValid()) {
        drawing_.render(&painter, deviceIconFitted(drawing_.viewBoxF().size(), frame));
    } else if (!raster_.isNull()) {
        painter.drawImage(deviceIconFitted(raster_.size(), frame), raster_);
    }
}

void VantelyDeviceIcon::paintSymbol(QPainter& painter, const QRectF& frame) {
    const qreal ratio = devicePixelRatioF();
    // Rendered again when the widget moves to a screen of another ratio, so the symbol stays
    // sharp. A null result is not remembered, so a missing symbol is asked for at each paint.
    if (symbol_.isNull() || symbol_.devicePixelRatio() != ratio) {
        symbol_ = SymbolImage(std::string(subject_.symbolName()), size_ * symbolScale, SymbolWeight::regular, tint_)
                      .render(ratio);
    }
    if (!symbol_.isNull()) {
        painter.drawImage(deviceIconCentred(symbol_.deviceIndependentSize(), frame).topLeft(), symbol_);
    }
}

}  // namespace vantely
