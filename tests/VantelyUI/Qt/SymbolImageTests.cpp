/*
 * Renders symbols from a temporary bundle and checks the size, colour, proportions and stroke
 * thickness of the resulting images, and that unusable requests give a null image. Each test
 * builds its own bundle, which writes its drawings to disk first, and passes that bundle to render
 * together with a pixel ratio. The checks read single pixels or count the covered ones.
 */
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

// A bundle of its own with a few drawings, so the tests do not depend on
// what the shipped bundle holds.
class SymbolImageBundle {
public:
    // The path is derived from root_, so root_ has to stay declared before bundle_.
    SymbolImageBundle() : bundle_(fs::path(root_.path()) / InterfaceBundle::folderName) {
        fs::create_directories(bundle_.directory() / "symbols");
        // A red horizontal bar across a square.
        write("bar", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                     R"(<path d="M2 12 H22" stroke="#ff0000" stroke-width="2" fill="none"/></svg>)");
        write("wide", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 24">)"
                      R"(<rect x="0" y="0" width="48" height="24" fill="#000"/></svg>)");
        write("broken", "<svg this is not a drawing");
        // One byte over the limit, the smallest file that should be refused for its size.
        write("large", std::string(SymbolImage::maximumFileSize + 1, ' '));
    }

    void write(const std::string& name, const std::string& contents) const {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be read right after.
        std::ofstream(bundle_.directory() / "symbols" / (name + ".svg")) << contents;
    }

    const InterfaceBundle& bundle() const { return bundle_; }

private:
    testing::TemporaryDirectory root_;
    InterfaceBundle bundle_;
};

// Counts partly transparent pixels as well, so a stroke's soft edges add to the total.
int symbolImageCoveredPixels(const QImage& image) {
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            covered += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        }
    }
    return covered;
}

TEST(SymbolImage, DrawsTheSymbolAtThePointSizeAndRatioInTheForeground) {
    const SymbolImageBundle resources;
    // 16 points at ratio 2 give 32 pixels for a 24-unit view box. The bar's middle at 12 units
    // lands on row 16 and its left end at 2 units near column 2.7, so row 4 and column 0 stay
    // clear.
    const auto image = SymbolImage("bar", 16, SymbolWeight::regular, QColor(0, 128, 0)).render(2, resources.bundle());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.devicePixelRatio(), 2);
    EXPECT_EQ(image.pixelColor(16, 16), QColor(0, 128, 0));
    EXPECT_EQ(image.pixelColor(16, 4).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 16).alpha(), 0);
}

TEST(SymbolImage, TheForegroundIsTheLabelColourUnlessGiven) {
    const SymbolImageBundle resources;
    const auto image = SymbolImage("bar", 24).render(1, resources.bundle());
    ASSERT_FALSE(image.isNull());
    // Comparing rgb() leaves the label's alpha out of the check.
    EXPECT_EQ(image.pixelColor(12, 12).rgb(), VantelyTheme::label().rgb());
}

TEST(SymbolImage, KeepsTheDrawingsProportions) {
    const SymbolImageBundle resources;
    const auto image = SymbolImage("wide", 10).render(1.5, resources.bundle());
    // The view box is 48 by 24, twice as wide as high. A size of 10 points at ratio 1.5 gives a
    // height of 15 pixels and so a width of 30.
    EXPECT_EQ(image.size(), QSize(30, 15));
}

TEST(SymbolImage, HeavierWeightsDrawThickerStrokes) {
    const SymbolImageBundle resources;
    int previous = 0;
    for (const auto weight : allCases<SymbolWeight>()) {
        SCOPED_TRACE(caseName(weight));
        const int covered = symbolImageCoveredPixels(SymbolImage("bar", 48, weight).render(2, resources.bundle()));
        // Neighbouring weights may cover equally many pixels, so equality is allowed here; the
        // strict comparison is left to the two extremes below. The loop needs the cases to be
        // listed from light to heavy.
        EXPECT_GE(covered, previous);
        previous = covered;
    }
    EXPECT_GT(symbolImageCoveredPixels(SymbolImage("bar", 48, SymbolWeight::black).render(2, resources.bundle())),
              symbolImageCoveredPixels(SymbolImage("bar", 48, SymbolWeight::ultraLight).render(2, resources.bundle())));
}

TEST(SymbolImage, UnusableRequestsGiveANullImage) {
    const SymbolImageBundle resources;
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    // The name with "../symbols/bar" leads back to a drawing that exists, so a null image there
    // comes from refusing the name and not from a missing file. The last row pairs the largest
    // point size with ratio 8, so the pixel size is what is too large.
    const struct {
        const char* name;
        SymbolImage symbol;
        double ratio;
    } cases[] = {
        {"missing symbol", {"missing", 16}, 1},
        {"name leaving the bundle", {"../symbols/bar", 16}, 1},
        {"not a drawing", {"broken", 16}, 1},
        {"file too large", {"large", 16}, 1},
        {"zero size", {"bar", 0}, 1},
        {"negative size", {"bar", -3}, 1},
        {"size not a number", {"bar", nan}, 1},
        {"infinite size", {"bar", infinity}, 1},
        {"size past the maximum", {"bar", SymbolImage::maximumPointSize * 2}, 1},
        {"zero ratio", {"bar", 16}, 0},
        {"ratio not a number", {"bar", 16}, nan},
        {"infinite ratio", {"bar", 16}, infinity},
        {"picture too large", {"bar", SymbolImage::maximumPointSize}, 8},
    };
    for (const auto& [name, symbol, ratio] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(symbol.render(ratio, resources.bundle()).isNull());
    }
}

}  // namespace
}  // namespace vantely
