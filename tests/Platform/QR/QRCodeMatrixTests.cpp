#include <gtest/gtest.h>

#include <string>

#include "Platform/QR/QRCodeMatrix.hpp"

namespace vantely {
namespace {

// A version-v code has 17 + 4v modules a side.
int qrCodeMatrixVersion(const QRCodeMatrix& code) { return (code.side() - 17) / 4; }

TEST(QRCodeMatrix, PicksTheSmallestVersionThatHoldsTheBytes) {
    struct Case {
        std::size_t bytes;
        QRErrorCorrection level;
        int version;
    };
    // Byte-mode capacities: version 1 at L holds 17 bytes, at H 7; version 40 at Q 1663.
    const Case cases[] = {
        {1, QRErrorCorrection::low, 1},      {17, QRErrorCorrection::low, 1},
        {18, QRErrorCorrection::low, 2},     {7, QRErrorCorrection::high, 1},
        {8, QRErrorCorrection::high, 2},     {1663, QRErrorCorrection::quartile, 40},
        {2953, QRErrorCorrection::low, 40},
    };
    for (const auto& item : cases) {
        const auto code = QRCodeMatrix::encode(std::string(item.bytes, 'a'), item.level);
        ASSERT_TRUE(code) << item.bytes;
        EXPECT_EQ(qrCodeMatrixVersion(*code), item.version) << item.bytes;
        EXPECT_EQ(code->side(), 17 + 4 * item.version);
    }
}

TEST(QRCodeMatrix, GivesNothingForNoDataOrDataBeyondTheLargestVersion) {
    EXPECT_FALSE(QRCodeMatrix::encode("", QRErrorCorrection::low));
    EXPECT_FALSE(QRCodeMatrix::encode(std::string(1664, 'a'), QRErrorCorrection::quartile));
    EXPECT_FALSE(QRCodeMatrix::encode(std::string(2954, 'a'), QRErrorCorrection::low));
}

TEST(QRCodeMatrix, DrawsTheFinderPatternsInTheCorners) {
    // Bytes with NUL and high bits are data like any other.
    const auto code = QRCodeMatrix::encode(std::string("\0\xFFlink", 6), QRErrorCorrection::medium);
    ASSERT_TRUE(code);
    const int last = code->side() - 1;
    struct Corner {
        int x, y;          // the pattern's top-left module
        int lightX, lightY;  // a module of the light separator beside it
    };
    for (const auto& corner : {Corner{0, 0, 7, 0}, Corner{last - 6, 0, last - 7, 0}, Corner{0, last - 6, 7, last}}) {
        // A dark 7 × 7 ring, a light ring inside it, a dark 3 × 3 centre.
        EXPECT_TRUE(code->isDark(corner.x, corner.y));
        EXPECT_TRUE(code->isDark(corner.x + 6, corner.y + 6));
        EXPECT_FALSE(code->isDark(corner.x + 1, corner.y + 1));
        EXPECT_TRUE(code->isDark(corner.x + 3, corner.y + 3));
        EXPECT_FALSE(code->isDark(corner.lightX, corner.lightY));
    }
}

}  // namespace
}  // namespace vantely
