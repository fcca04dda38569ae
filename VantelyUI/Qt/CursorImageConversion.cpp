#include "VantelyUI/Qt/CursorImageConversion.hpp"

#include <cstring>

namespace vantely {

std::optional<QImage> cursorPicture(const RemoteCursorImage& bitmap) {
    const auto width = static_cast<int>(bitmap.size().width);
    const auto height = static_cast<int>(bitmap.size().height);
    QImage picture(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (picture.isNull()) return std::nullopt;
    // The bitmap's rows have no gap between them; the picture's may be padded.
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    const auto* source = bitmap.pixels().data();
    for (int row = 0; row < height; ++row)
        std::memcpy(picture.scanLine(row), source + static_cast<std::size_t>(row) * rowBytes, rowBytes);
    return picture;
}

}  // namespace vantely
