#pragma once

#include <QImage>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantely {

/// Decoded cursor artwork by file name, least recently used evicted first,
/// bounded in count and in pixel memory (bytes per line × height of each
/// image). Used on one thread.
class LocalCursorCatalogImageCache {
public:
    static constexpr std::size_t defaultCountLimit = 64;
    static constexpr std::size_t defaultCostLimit = 8 * 1024 * 1024;

    explicit LocalCursorCatalogImageCache(std::size_t countLimit = defaultCountLimit,
                                          std::size_t costLimit = defaultCostLimit)
        : countLimit_(countLimit), costLimit_(costLimit) {}

    /// The image stored under `file`, now the most recently used.
    std::optional<QImage> find(const std::string& file);

    /// Stores `image` under `file` (replacing what was there) and evicts the
    /// least recently used until both limits hold; an image over the cost
    /// limit on its own is therefore not kept.
    void insert(const std::string& file, const QImage& image);

    std::size_t count() const { return items_.size(); }
    std::size_t totalCost() const { return totalCost_; }

private:
    struct Item {
        std::string file;
        QImage image;
        std::size_t cost = 0;
    };

    void erase(std::list<Item>::iterator item);

    std::size_t countLimit_;
    std::size_t costLimit_;
    std::size_t totalCost_ = 0;
    /// Most recently used first.
    std::list<Item> items_;
    std::unordered_map<std::string, std::list<Item>::iterator> byFile_;
};

}  // namespace vantely
