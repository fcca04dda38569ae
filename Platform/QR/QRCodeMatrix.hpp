#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantely {

/// How much of a QR code may be damaged and still read: about 7, 15, 25 or
/// 30 % of its codewords.
enum class QRErrorCorrection { low, medium, quartile, high };

/// The modules of one QR code, without a quiet zone: `side` rows of `side`
/// modules, rows from the top, modules from the left.
class QRCodeMatrix {
public:
    /// `data`'s bytes in byte mode, in the smallest version that holds them
    /// at `level`. Nothing when they do not fit the largest version, for no
    /// data, or when the encoder fails otherwise; it never throws.
    static std::optional<QRCodeMatrix> encode(std::string_view data, QRErrorCorrection level);

    int side() const { return side_; }
    /// Whether the module at column `x`, row `y` (both in 0..<side) is dark.
    bool isDark(int x, int y) const {
        return dark_[static_cast<std::size_t>(y) * static_cast<std::size_t>(side_) + static_cast<std::size_t>(x)];
    }

private:
    QRCodeMatrix(int side, std::vector<bool> dark) : side_(side), dark_(std::move(dark)) {}

    int side_;
    std::vector<bool> dark_;
};

}  // namespace vantely
