#pragma once

#include <QImage>
#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyUI/LocalCursorCatalogEntry.hpp"
#include "VantelyUI/LocalCursorCatalogIndex.hpp"
#include "VantelyUI/LocalCursorCatalogRepresentation.hpp"
#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/LocalCursorCatalogImageCache.hpp"

namespace vantely {

/// Local artwork for remote cursors: recognises a remote cursor bitmap by its
/// pixel size and the SHA-256 of its pixels, and hands out the catalogued
/// artwork decoded for a display scale.
///
/// The manifest is "mac-cursor-catalog.json" at the top of a bundle folder;
/// the files it names (artwork and reference pixels) sit in the folder's
/// `cursors/` sub-folder. A missing, unreadable or malformed manifest, or one
/// of another format than 1, gives an empty catalog. Nothing fails loudly.
///
/// Lookups run on the main thread; only `shared()` may be first reached from
/// any thread.
class LocalCursorCatalog {
public:
    using Entry = LocalCursorCatalogEntry;
    using Representation = LocalCursorCatalogRepresentation;

    /// The process's catalog over the interface bundle, loaded once on first
    /// use.
    static LocalCursorCatalog& shared();

    /// A catalog over the bundle folder `bundle` (its manifest read now).
    explicit LocalCursorCatalog(const InterfaceBundle& bundle);

    LocalCursorCatalog(const LocalCursorCatalog&) = delete;
    LocalCursorCatalog& operator=(const LocalCursorCatalog&) = delete;

    /// Every entry in manifest order; empty when the manifest is unusable.
    const std::vector<Entry>& entries() const { return index_.entries(); }

    /// The entry whose size and a well-formed fingerprint match `image`; of
    /// several, the later in the manifest. No hashing when no entry has the
    /// image's size.
    std::optional<Entry> entry(const RemoteCursorImage& image) const;

    /// The artwork of `entry` for a display `scale` (see
    /// LocalCursorCatalogEntry::representation), decoded now and cached by
    /// file name. Nothing when the file is missing, too large, not decodable
    /// or not of the representation's pixel size (nothing is cached then).
    std::optional<QImage> image(const Entry& entry, double scale);

    /// The raw bytes of `entry`'s reference file, at most width × height × 4
    /// of them plus one (so that a longer file shows as the wrong size);
    /// nothing when the file is missing or unreadable, or when the entry's
    /// size is one no cursor image has (a side outside 1 to 512). The caller
    /// checks the count when it makes a cursor image from them.
    std::optional<Bytes> referencePixels(const Entry& entry) const;

private:
    InterfaceBundle resources_;
    LocalCursorCatalogIndex index_;
    LocalCursorCatalogImageCache images_;
};

}  // namespace vantely
