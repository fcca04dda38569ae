/*
 * Finds the catalog entry that replaces a remote cursor bitmap. The constructor turns the
 * fingerprint texts into hash keys once; entry() then filters by size, hashes the pixels and looks
 * up the same kind of key.
 */
#include "VantelyUI/LocalCursorCatalogIndex.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Core/Hashing.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"

namespace vantely {

// Covers the same fields that Key's equality compares, so equal keys hash alike.
std::size_t LocalCursorCatalogIndex::KeyHash::operator()(const Key& key) const {
    const auto& words = key.fingerprint.words;
    return hashValues(key.width, key.height, words[0], words[1], words[2], words[3]);
}

LocalCursorCatalogIndex::LocalCursorCatalogIndex(std::vector<LocalCursorCatalogEntry> entries)
    : entries_(std::move(entries)) {
    for (std::size_t position = 0; position < entries_.size(); ++position) {
        const auto& entry = entries_[position];
        for (const auto& text : entry.fingerprints) {
            if (const auto fingerprint = CursorFingerprint::fromHex(text)) {
                // Stores a position, not a pointer, so the index stays valid when the whole object
                // is copied or moved. Overwriting is what lets the later entry win.
                index_.insert_or_assign(Key{entry.width, entry.height, *fingerprint}, position);
            }
        }
    }
}

std::optional<LocalCursorCatalogEntry> LocalCursorCatalogIndex::entry(const RemoteCursorImage& image) const {
    const auto size = image.size();
    const bool sizeKnown = std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
        return entry.width == size.width && entry.height == size.height;
    });
    if (!sizeKnown) return std::nullopt;
    // Counted before the lookup, so a bitmap that matches nothing counts as well.
    ++hashCount_;
    crypto::SHA256Hasher hasher;
    hasher.update(image.pixels());
    const auto found = index_.find(Key{size.width, size.height, CursorFingerprint::of(hasher.finish())});
    if (found == index_.end()) return std::nullopt;
    return entries_[found->second];
}

}  // namespace vantely
