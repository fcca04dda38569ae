/*
 * Turns a named SVG symbol into a one-colour image. Rendering checks the sizes, reads the file up
 * to a limit, rewrites the stroke widths in its text, lets Qt paint the result and recolours what
 * was painted. A step that fails ends in a null image instead of an error.
 */
#include "VantelyUI/Qt/SymbolImage.hpp"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

#include <cmath>

#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

// The largest picture made, in pixels a side, whatever size and ratio ask.
constexpr double symbolImageMaximumPixels = 4096;

std::optional<QByteArray> symbolImageFile(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Asking for one byte beyond the limit tells a file of exactly 262144 bytes, which is
    // accepted, from a longer one, without reading the rest.
    auto contents = file.read(SymbolImage::maximumFileSize + 1);
    if (contents.size() > SymbolImage::maximumFileSize) {
        return std::nullopt;
    }
    return contents;
}

QByteArray symbolImageWeighted(const QByteArray& drawing, SymbolWeight weight) {
    const double scale = symbolStrokeScale(weight);
    if (scale == 1.0) {
        return drawing;
    }
    // Matches only a bare number in double quotes; a width such as `2px`, or one set in a `style`
    // attribute, stays as drawn.
    static const QRegularExpression strokeWidth(QStringLiteral(R"re(stroke-width\s*=\s*"([0-9]*\.?[0-9]+)")re"));
    const auto text = QString::fromUtf8(drawing);
    QString weighted;
    qsizetype copied = 0;
    for (auto matches = strokeWidth.globalMatch(text); matches.hasNext();) {
        const auto match = matches.next();
        // At bold, `stroke-width="2"` is copied up to the 2, then 3 is written, and copying
        // resumes at the closing quote.
        weighted += QStringView(text).mid(copied, match.capturedStart(1) - copied);
        weighted += QString::number(match.captured(1).toDouble() * scale);
        copied = match.capturedEnd(1);
    }
    weighted += QStringView(text).mid(copied);
    return weighted.toUtf8();
}

bool symbolImagePositive(double value, double limit) { return std::isfinite(value) && value > 0 && value <= limit; }

}  // namespace

QImage SymbolImage::render(qreal devicePixelRatio) const { return render(devicePixelRatio, interfaceBundle()); }

QImage SymbolImage::render(qreal devicePixelRatio, const InterfaceBundle& bundle) const {
    if (!symbolImagePositive(pointSize, maximumPointSize) ||
        !symbolImagePositive(devicePixelRatio, symbolImageMaximumPixels)) {
        return {};
    }
    const auto path = bundle.symbol(name);
    const auto drawing = path ? symbolImageFile(*path) : std::nullopt;
    if (!drawing) {
        return {};
    }
    QSvgRenderer renderer(symbolImageWeighted(*drawing, weight));
    const auto box = renderer.viewBoxF();
    // Written as `!(x > 0)` so that NaN is refused along with zero and negative sides, before the
    // division by the height below.
    if (!renderer.isValid() || !(box.width() > 0) || !(box.height() > 0)) {
        return {};
    }
    // 13 points at ratio 2 with a 24 by 12 view box give 26 pixels high and 52 wide. The limits
    // are checked before the casts to int, which are undefined for values out of range.
    const double height = std::ceil(pointSize * devicePixelRatio);
    const double width = std::ceil(pointSize * box.width() / box.height() * devicePixelRatio);
    if (!symbolImagePositive(width, symbolImageMaximumPixels) ||
        !symbolImagePositive(height, symbolImageMaximumPixels)) {
        return {};
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, width, height));
        // The drawing's own colours only give its shape: keep its coverage, in one colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the colour by the alpha already there, so a half-covered edge pixel
        // stays half covered.
        painter.fillRect(image.rect(), foreground.value_or(VantelyTheme::label()));
    }
    // Set after painting: a ratio set earlier would scale the painter, and the rectangle above is
    // in pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

}  // namespace vantely
