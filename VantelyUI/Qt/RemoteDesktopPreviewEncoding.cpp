/*
 * Turns a desktop image into an in-memory JPEG preview, or throws the error that stopped it. The
 * size is checked first, so the pixel copy and the encoding run only on images of bounded size.
 * The copy serves the black-frame test alone; the JPEG is written from the image as it was passed
 * in. The helpers report failure as an empty optional, and the entry function decides which error
 * that becomes.
 */
#include "VantelyUI/Qt/RemoteDesktopPreviewEncoding.hpp"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/RasterImage.hpp"
#include "VantelyClient/RemotePreviewBlackFrame.hpp"
#include "VantelyClient/RemotePreviewCaptureError.hpp"

namespace vantely {

namespace {

// Never returns, so code after a check may dereference the optional that was just tested.
[[noreturn]] void previewEncodingFails(RemotePreviewCaptureError error) {
    throw Failure<RemotePreviewCaptureError>(error);
}

/// The image as premultiplied RGBA rows packed without padding, the form the
/// black-frame test judges; nothing when Qt cannot convert it.
std::optional<RasterImage> previewEncodingRaster(const QImage& image) {
    const QImage converted = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (converted.isNull()) return std::nullopt;
    const auto width = static_cast<std::size_t>(converted.width());
    const auto height = static_cast<std::size_t>(converted.height());
    // Rows are copied one by one because a QImage may keep its scan lines further apart than the
    // pixels need. A 1280 by 720 image packs into 5,120 bytes a row, 3,686,400 in all.
    const std::size_t rowBytes = width * 4;
    Bytes pixels(rowBytes * height);
    for (std::size_t row = 0; row < height; ++row)
        std::memcpy(pixels.data() + row * rowBytes, converted.constScanLine(static_cast<int>(row)), rowBytes);
    return RasterImage::create(converted.width(), converted.height(), RasterImage::PixelFormat::rgba8Premultiplied,
                               std::move(pixels));
}

std::optional<QByteArray> previewEncodingJPEG(const QImage& image) {
    QByteArray encoded;
    // Writes straight into `encoded`, which is declared first so that it outlives the buffer and
    // the writer.
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(remoteDesktopPreviewJPEGQuality);
    if (!writer.write(image)) return std::nullopt;
    return encoded;
}

}  // namespace

RemoteDesktopPreview encodeRemoteDesktopPreview(const QImage& image, RemoteInputContext context) {
    // A null image measures 0 by 0 and so ends as invalidSize.
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    if (width < 1 || height < 1 || std::max(width, height) > RemotePreviewBlackFrame::largestSide)
        previewEncodingFails(RemotePreviewCaptureError::invalidSize);

    const auto raster = previewEncodingRaster(image);
    // Three outcomes: empty when there is no raster or no verdict, true for a black frame, false
    // for a usable one. Emptiness has to be tested before the value is read.
    const auto black = raster ? RemotePreviewBlackFrame::detect(*raster) : std::nullopt;
    if (!black) previewEncodingFails(RemotePreviewCaptureError::unavailable);
    if (*black) previewEncodingFails(RemotePreviewCaptureError::blackFrame);

    const auto encoded = previewEncodingJPEG(image);
    if (!encoded) previewEncodingFails(RemotePreviewCaptureError::unavailable);
    if (encoded->size() > remoteDesktopPreviewMaximumBytes) previewEncodingFails(RemotePreviewCaptureError::tooLarge);

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded->constData());
    return RemoteDesktopPreview(Bytes(bytes, bytes + encoded->size()), width, height, std::chrono::system_clock::now(),
                                context);
}

}  // namespace vantely
