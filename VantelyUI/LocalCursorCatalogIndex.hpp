#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyUI/CursorFingerprint.hpp"
#include "VantelyUI/LocalCursorCatalogEntry.hpp"

namespace vantely {

/// The catalog's entries and their lookup by pixel size and fingerprint.
/// Fixed once made; used on one thread (the count of hashes is not guarded).
class LocalCursorCatalogIndex {
public:
    LocalCursorCatalogIndex() = default;

    /// Indexes each entry under each of its well-formed fingerprints; of
    /// entries (or fingerprints) giving the same key, the later one is kept.
    explicit LocalCursorCatalogIndex(std::vector<LocalCursorCatalogEntry> entries);

    const std::vector<LocalCursorCatalogEntry>& entries() const { return entries_; }

    /// The entry of `image`'s size and pixel digest. The pixels are hashed
    /// only when some entry (indexed or not) has that size.
    std::optional<LocalCursorCatalogEntry> entry(const RemoteCursorImage& image) const;

    /// How many bitmaps `entry` has hashed so far.
    std::uint64_t hashCount() const { return hashCount_; }

private:
    struct Key {
        std::int64_t width = 0;
        std::int64_t height = 0;
        CursorFingerprint fingerprint;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    std::vector<LocalCursorCatalogEntry> entries_;
    /// Positions in `entries_`.
    std::unordered_map<Key, std::size_t, KeyHash> index_;
    mutable std::uint64_t hashCount_ = 0;
};

}  // namespace vantely
