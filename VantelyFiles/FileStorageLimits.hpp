#pragma once

#include <cstddef>
#include <cstdint>

namespace vantely {

/// The transfer store's fixed sizes.
struct FileStorageLimits {
    FileStorageLimits() = delete;

    /// 100 MiB: the most bytes one clipboard content may store.
    static constexpr std::int64_t maximumBytes = 104'857'600;
    /// What every copy loop of the store reads at a time.
    static constexpr std::size_t chunkBytes = 32'768;
};

}  // namespace vantely
