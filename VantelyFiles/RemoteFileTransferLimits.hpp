#pragma once

#include <cstdint>

namespace vantely {

/// The most bytes that one transfer may carry: 0 to one tebibyte.
class RemoteFileTransferLimits {
public:
    static constexpr std::int64_t largestMaximumBytes = std::int64_t{1} << 40;

    /// 16 GiB, what a caller that names no limit gets.
    static constexpr RemoteFileTransferLimits defaultLimits() {
        return RemoteFileTransferLimits(std::int64_t{1} << 34);
    }

    /// Fails with `Failure<RemoteFileTransferError>` `tooLarge` outside 0 to
    /// `largestMaximumBytes`.
    static RemoteFileTransferLimits create(std::int64_t maximumBytes);

    std::int64_t maximumBytes() const { return maximumBytes_; }

    friend bool operator==(const RemoteFileTransferLimits&, const RemoteFileTransferLimits&) = default;

private:
    explicit constexpr RemoteFileTransferLimits(std::int64_t maximumBytes) : maximumBytes_(maximumBytes) {}

    std::int64_t maximumBytes_;
};

}  // namespace vantely
