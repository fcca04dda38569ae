/*
 * Pairs a list in order of use with a map from file name to list position, so a hit moves its item
 * to the front and eviction takes the last one. Both containers and the running cost must change
 * together.
 */
#include "VantelyUI/Qt/LocalCursorCatalogImageCache.hpp"

namespace vantely {

std::optional<QImage> LocalCursorCatalogImageCache::find(const std::string& file) {
    const auto found = byFile_.find(file);
    if (found == byFile_.end()) return std::nullopt;
    // splice relinks the node without copying, so the iterator in byFile_ stays valid.
    items_.splice(items_.begin(), items_, found->second);
    return found->second->image;
}

void LocalCursorCatalogImageCache::insert(const std::string& file, const QImage& image) {
    if (const auto found = byFile_.find(file); found != byFile_.end()) erase(found->second);
    const auto cost = static_cast<std::size_t>(image.bytesPerLine()) * static_cast<std::size_t>(image.height());
    items_.push_front(Item{file, image, cost});
    byFile_.emplace(file, items_.begin());
    totalCost_ += cost;
    while (!items_.empty() && (items_.size() > countLimit_ || totalCost_ > costLimit_)) {
        erase(std::prev(items_.end()));
    }
}

void LocalCursorCatalogImageCache::erase(std::list<Item>::iterator item) {
    totalCost_ -= item->cost;
    // Goes before the list erase, which destroys the node holding this key.
    byFile_.erase(item->file);
    items_.erase(item);
}

}  // namespace vantely
