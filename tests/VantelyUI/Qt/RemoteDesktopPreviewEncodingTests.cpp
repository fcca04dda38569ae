/*
 * Checks encodeRemoteDesktopPreview from both sides: frames it must refuse by throwing, and frames
 * it must turn into a JPEG. Solid-colour images go in; a refusal is reduced to its code, while the
 * bytes of a success are decoded again and compared with the source. Both tests are tables, with
 * SCOPED_TRACE naming the row that failed. Between them they place the size limit at 1280 pixels a
 * side, that value included.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemotePreviewCaptureError.hpp"
#include "VantelyUI/Qt/RemoteDesktopPreviewEncoding.hpp"

namespace vantely {
namespace {

const RemoteInputContext encodingTestContext{RemoteConnectionID{UUID::random()}, 4, 9};

// A new QImage holds uninitialised pixels, so the fill is what makes its content defined.
QImage encodingTestImage(int width, int height, QImage::Format format, QColor colour) {
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// Turns the outcome into a value a table can hold: the refusal's code, or nullopt when encoding
// succeeds. An exception of another type passes through and fails the test.
std::optional<RemotePreviewCaptureError> encodingTestRefusal(const QImage& image) {
    try {
        encodeRemoteDesktopPreview(image, encodingTestContext);
        return std::nullopt;
    } catch (const Failure<RemotePreviewCaptureError>& failure) {
        return failure.code();
    }
}

struct EncodingRefusalRow {
    const char* label;
    QImage image;
    RemotePreviewCaptureError refusal;
};

TEST(RemoteDesktopPreviewEncoding, RefusesFramesOfTheWrongSizeOrBlack) {
    using enum RemotePreviewCaptureError;
    const QColor grey(90, 90, 90);
    // The size rows are grey so that they cannot be refused as black, and the black rows keep
    // within the size limit. 1281 is one past it, tried on either side. A null image counts as a
    // wrong size, a transparent one as black.
    const EncodingRefusalRow rows[] = {
        {"1281 x 720", encodingTestImage(1281, 720, QImage::Format_RGB32, grey), invalidSize},
        {"720 x 1281", encodingTestImage(720, 1281, QImage::Format_RGB32, grey), invalidSize},
        {"no image", QImage(), invalidSize},
        {"black 640 x 360", encodingTestImage(640, 360, QImage::Format_RGB32, Qt::black), blackFrame},
        {"black 1280 x 1280 grey scale", encodingTestImage(1280, 1280, QImage::Format_Grayscale8, Qt::black),
         blackFrame},
        {"fully transparent", encodingTestImage(8, 8, QImage::Format_ARGB32, Qt::transparent), blackFrame},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(encodingTestRefusal(row.image), row.refusal);
    }
}

struct EncodingRow {
    const char* label;
    QImage image;
};

TEST(RemoteDesktopPreviewEncoding, EncodesAJPEGThatDecodesBackAtTheSameSize) {
    const QColor teal(20, 140, 150);
    const EncodingRow rows[] = {
        {"640 x 360", encodingTestImage(640, 360, QImage::Format_RGB32, teal)},
        {"1280 x 1280, the largest", encodingTestImage(1280, 1280, QImage::Format_ARGB32_Premultiplied, teal)},
        {"1 x 1", encodingTestImage(1, 1, QImage::Format_RGB888, teal)},
        {"720 x 1280 upright", encodingTestImage(720, 1280, QImage::Format_RGB32, teal)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto before = std::chrono::system_clock::now();
        const auto preview = encodeRemoteDesktopPreview(row.image, encodingTestContext);
        EXPECT_EQ(preview.pixelWidth(), row.image.width());
        EXPECT_EQ(preview.pixelHeight(), row.image.height());
        EXPECT_EQ(preview.context(), encodingTestContext);
        EXPECT_GE(preview.capturedAt(), before);
        EXPECT_LE(preview.capturedAt(), std::chrono::system_clock::now());
        EXPECT_LE(static_cast<std::int64_t>(preview.data().size()), remoteDesktopPreviewMaximumBytes);

        // QBuffer reads from `bytes` without copying it, so the array has to outlive the buffer
        // and the reader.
        QByteArray bytes(reinterpret_cast<const char*>(preview.data().data()),
                         static_cast<qsizetype>(preview.data().size()));
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        // The reader was given no format, so this name comes from the bytes themselves.
        EXPECT_EQ(reader.format(), "jpeg");
        const QImage decoded = reader.read();
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.size(), row.image.size());
        // The fill is uniform, so any pixel would do; for 1 x 1 the centre is 1 / 2 = 0, the one
        // pixel there is. JPEG is lossy, hence the tolerance of 6 a channel: red 20 may come back
        // as 14 to 26.
        const QColor centre = decoded.pixelColor(decoded.width() / 2, decoded.height() / 2);
        EXPECT_LE(std::abs(centre.red() - teal.red()), 6);
        EXPECT_LE(std::abs(centre.green() - teal.green()), 6);
        EXPECT_LE(std::abs(centre.blue() - teal.blue()), 6);
    }
}

}  // namespace
}  // namespace vantely
