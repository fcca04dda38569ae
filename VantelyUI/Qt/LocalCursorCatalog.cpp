/*
 * Finds catalogued artwork for a remote cursor bitmap and loads it from disk on demand. The
 * constructor builds index_ from the manifest; entry() looks a bitmap up there, and the entry it
 * gives leads image() to a decoded picture or referencePixels() to raw bytes. Decoded pictures are
 * kept in images_ by file name, so later calls can skip both the read and the decoding. A lookup,
 * read or decoding that fails comes back as an empty optional.
 */
#include "VantelyUI/Qt/LocalCursorCatalog.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cstddef>
#include <cstdint>

#include "VantelyUI/LocalCursorCatalogFileRead.hpp"
#include "VantelyUI/LocalCursorCatalogManifest.hpp"

namespace vantely {
namespace {

// Cursor artwork is a few kilobytes; a larger file is not ours.
constexpr std::size_t localCursorCatalogMaximumArtworkBytes = 4 * 1024 * 1024;
// Remote cursor bitmaps are at most this wide and high, so no reference is
// larger.
constexpr std::int64_t localCursorCatalogLargestSide = 512;

std::optional<QImage> decodeLocalCursorArtwork(const Bytes& bytes, const LocalCursorCatalogRepresentation& expected) {
    // fromRawData does not copy, so `bytes` has to outlive the buffer and the reader. The decoded
    // image has pixels of its own and may leave the function.
    auto data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    // The header's size is checked before any pixel is decoded.
    const auto announced = reader.size();
    // A format that announces no size gives an invalid one here; the check after decoding then
    // decides alone.
    if (announced.isValid() && (announced.width() != expected.width || announced.height() != expected.height)) {
        return std::nullopt;
    }
    const auto image = reader.read();
    if (image.isNull() || image.width() != expected.width || image.height() != expected.height) return std::nullopt;
    // Converted now so that drawing never converts.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

LocalCursorCatalog& LocalCursorCatalog::shared() {
    static LocalCursorCatalog catalog(interfaceBundle());
    return catalog;
}

LocalCursorCatalog::LocalCursorCatalog(const InterfaceBundle& bundle)
    : resources_(bundle.directory() / "cursors"),
      index_(LocalCursorCatalogManifest::usableEntriesInFile(bundle.file(LocalCursorCatalogManifest::fileName))) {}

std::optional<LocalCursorCatalog::Entry> LocalCursorCatalog::entry(const RemoteCursorImage& image) const {
    return index_.entry(image);
}

std::optional<QImage> LocalCursorCatalog::image(const Entry& entry, double scale) {
    const auto representation = entry.representation(scale);
    if (!representation) return std::nullopt;
    if (auto cached = images_.find(representation->file)) return cached;
    const auto path = resources_.file(representation->file);
    if (!path) return std::nullopt;
    const auto bytes = readWholeLocalCursorCatalogFile(*path, localCursorCatalogMaximumArtworkBytes);
    if (!bytes) return std::nullopt;
    auto image = decodeLocalCursorArtwork(*bytes, *representation);
    // Only a success is stored, so a file that failed is tried again at the next call.
    if (image) images_.insert(representation->file, *image);
    return image;
}

std::optional<Bytes> LocalCursorCatalog::referencePixels(const Entry& entry) const {
    // Checked before the multiplication below: with both sides in 1 to 512 the product is at most
    // 512 × 512 × 4 = 1,048,576, so it can neither overflow nor turn negative.
    if (entry.width < 1 || entry.width > localCursorCatalogLargestSide || entry.height < 1 ||
        entry.height > localCursorCatalogLargestSide) {
        return std::nullopt;
    }
    const auto path = resources_.file(entry.reference);
    if (!path) return std::nullopt;
    const auto expected = static_cast<std::size_t>(entry.width * entry.height * 4);
    // A 32 × 32 entry expects 4096 bytes and reads up to 4097.
    return readLocalCursorCatalogFile(*path, expected + 1);
}

}  // namespace vantely
