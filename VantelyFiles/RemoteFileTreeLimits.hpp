#pragma once

#include <cstdint>

namespace vantely {

/// Bounds of one transferred tree. The root has depth 0 and counts as an
/// item, so `maximumDepth` 0 allows the root alone.
class RemoteFileTreeLimits {
public:
    static constexpr std::int64_t largestMaximumBytes = std::int64_t{1} << 40;
    static constexpr std::int64_t largestMaximumItems = 100000;
    static constexpr std::int64_t largestMaximumDepth = 128;

    /// 16 GiB, 10,000 items, depth 64: what a caller that names no limits gets.
    static constexpr RemoteFileTreeLimits defaultLimits() {
        return RemoteFileTreeLimits(std::int64_t{1} << 34, 10000, 64);
    }

    /// Fails with `Failure<RemoteFileTransferError>` `tooLarge` unless bytes
    /// lie in 0 to 2^40, items in 1 to 100,000 and depth in 0 to 128.
    static RemoteFileTreeLimits create(std::int64_t maximumBytes, std::int64_t maximumItems, std::int64_t maximumDepth);

    std::int64_t maximumBytes() const { return maximumBytes_; }
    std::int64_t maximumItems() const { return maximumItems_; }
    std::int64_t maximumDepth() const { return maximumDepth_; }

    friend bool operator==(const RemoteFileTreeLimits&, const RemoteFileTreeLimits&) = default;

private:
    constexpr RemoteFileTreeLimits(std::int64_t maximumBytes, std::int64_t maximumItems, std::int64_t maximumDepth)
        : maximumBytes_(maximumBytes), maximumItems_(maximumItems), maximumDepth_(maximumDepth) {}

    std::int64_t maximumBytes_;
    std::int64_t maximumItems_;
    std::int64_t maximumDepth_;
};

}  // namespace vantely
