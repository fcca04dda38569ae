/*
 * Tests loading artwork from a bundle, turning it into a tintable template, rendering it at a size
 * and pixel ratio, and showing it in a badge widget. The image tests mostly use a temporary bundle
 * whose pictures have known proportions, so the expected sizes can be worked out by hand. The
 * badge tests pass no bundle, and one image test goes through each artwork the shipped bundle
 * should hold. Unusable input is expected to give null images or an empty badge rather than an
 * error.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/VantelyArtwork.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

// A bundle of its own whose pictures have the proportions a test needs.
class ArtworkTestBundle {
public:
    // The path is derived from root_, so root_ has to stay declared before bundle_.
    ArtworkTestBundle() : bundle_(fs::path(root_.path()) / InterfaceBundle::folderName) {
        fs::create_directories(bundle_.directory() / "images");
        // A wide drawing: a red bar across the middle.
        drawing(VantelyArtwork::nearby, 50, 20, R"(<rect x="0" y="5" width="50" height="10" fill="#ff0000"/>)");
        // A well-formed drawing without width: it loads, but one of its sides is empty.
        drawing(VantelyArtwork::hostPort, 0, 10, "");
        // The unclosed tag runs into the closing svg tag, so the file exists but is not valid XML.
        drawing(VantelyArtwork::backslash, 24, 24, "<rect");
        // A tall raster picture.
        QImage tall(10, 40, QImage::Format_ARGB32);
        // Filled with one opaque colour, 10 by 40, to cover a raster file whose height is the
        // larger side.
        tall.fill(QColor(0, 0, 255));
        tall.save(QString::fromStdString(file(VantelyArtwork::quickConnect, ".png").string()));
    }

    const InterfaceBundle& bundle() const { return bundle_; }

private:
    // The file name is the artwork's raw value, the same key the shipped bundle is asked for
    // below.
    fs::path file(VantelyArtwork artwork, const char* extension) const {
        return bundle_.directory() / "images" / (std::string(rawValue(artwork)) + extension);
    }

    // The given width and height go into both the view box and the size attributes, so one unit of
    // the body is one point of the picture.
    void drawing(VantelyArtwork artwork, int width, int height, const std::string& body) const {
        std::ofstream(file(artwork, ".svg"))
            << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )" << width << " " << height << R"(" width=")"
            << width << R"(" height=")" << height << R"(">)" << body << "</svg>";
    }

    testing::TemporaryDirectory root_;
    InterfaceBundle bundle_;
};

// Counts each pixel with any alpha at all, so soft edges are included.
int artworkCoveredPixels(const QImage& image) {
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) covered += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    }
    return covered;
}

// The badge's own painting on a clear ground, one pixel a point.
QImage artworkBadgePainting(VantelyArtworkBadge& badge) {
    QImage image(badge.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Passing just DrawChildren leaves out the window background that render would otherwise fill
    // in, so covered pixels come from the badge's painting.
    badge.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

TEST(VantelyArtworkImage, ATemplateHasALargerSideOfTwentyFivePoints) {
    const ArtworkTestBundle resources;
    // The larger side is scaled to 25 and the other follows: 50 by 20 is halved to 25 by 10, and
    // 10 by 40 times 0.625 gives 6.25 by 25.
    const struct {
        const char* label;
        VantelyArtwork artwork;
        QSizeF size;
        QSizeF templateSize;
    } cases[] = {
        {"a wide drawing", VantelyArtwork::nearby, {50, 20}, {25, 10}},
        {"a tall raster picture", VantelyArtwork::quickConnect, {10, 40}, {6.25, 25}},
    };
    for (const auto& [label, artwork, size, templateSize] : cases) {
        SCOPED_TRACE(label);
        const auto plain = image(artwork, resources.bundle());
        EXPECT_EQ(plain.size(), size);
        EXPECT_FALSE(plain.isTemplate());
        const auto templated = templateImage(artwork, resources.bundle());
        EXPECT_EQ(templated.size(), templateSize);
        EXPECT_TRUE(templated.isTemplate());
    }
}

TEST(VantelyArtworkImage, WithoutAPictureOrWithAnEmptySideTheTemplateIsThePlainImage) {
    const ArtworkTestBundle resources;
    // A picture without width is not null, but it has no proportions to scale by, so its template
    // keeps the size 0 by 10 and isn't marked as a template.
    const struct {
        const char* label;
        VantelyArtwork artwork;
        bool null;
        QSizeF size;
    } cases[] = {
        {"missing from the bundle", VantelyArtwork::carousel, true, {}},
        {"not a drawing", VantelyArtwork::backslash, true, {}},
        {"no width", VantelyArtwork::hostPort, false, {0, 10}},
    };
    for (const auto& [label, artwork, null, size] : cases) {
        SCOPED_TRACE(label);
        const auto templated = templateImage(artwork, resources.bundle());
        EXPECT_EQ(templated.isNull(), null);
        EXPECT_EQ(templated.size(), size);
        EXPECT_EQ(templated.size(), image(artwork, resources.bundle()).size());
        EXPECT_FALSE(templated.isTemplate());
        // The size to draw at comes from the caller, so the picture without width still gives an
        // image here, while the two missing ones give null.
        EXPECT_EQ(templated.render({25, 25}, 1).isNull(), null);
    }
}

TEST(VantelyArtworkImage, AnImageKeepsItsColoursAndATemplateOnlyItsCoverage) {
    const ArtworkTestBundle resources;
    // At ratio 2 the 50 by 20 picture becomes 100 by 40 pixels. The bar from 5 to 15 points then
    // fills rows 10 to 29, so row 20 is red and row 2 is clear.
    const auto plain = image(VantelyArtwork::nearby, resources.bundle()).render({50, 20}, 2);
    ASSERT_EQ(plain.size(), QSize(100, 40));
    EXPECT_EQ(plain.devicePixelRatio(), 2);
    EXPECT_EQ(plain.pixelColor(50, 20), QColor(255, 0, 0));
    EXPECT_EQ(plain.pixelColor(50, 2).alpha(), 0);

    const QColor tint(0, 128, 0);
    const auto templated = templateImage(VantelyArtwork::nearby, resources.bundle());
    // The template is 25 by 10 points, so 50 by 20 pixels at ratio 2, with the bar in rows 5 to
    // 14. Its red must be replaced by the tint and the area above it must stay clear.
    const auto drawn = templated.render(templated.size(), 2, tint);
    ASSERT_EQ(drawn.size(), QSize(50, 20));
    EXPECT_EQ(drawn.pixelColor(25, 10), tint);
    EXPECT_EQ(drawn.pixelColor(25, 1).alpha(), 0);
    // Without a tint the label colour is used. At ratio 1 the bar runs from 2.5 to 7.5, so row 5
    // is fully covered.
    EXPECT_EQ(templated.render(templated.size(), 1).pixelColor(12, 5).rgb(), VantelyTheme::label().rgb());
}

TEST(VantelyArtworkImage, UnusableSizesAndRatiosRenderNothing) {
    const ArtworkTestBundle resources;
    const auto picture = image(VantelyArtwork::nearby, resources.bundle());
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    // The size and the ratio are each broken on their own, so a row fails for one reason. The last
    // row asks for 1024 points at ratio 8, which is 8192 pixels across.
    const struct {
        const char* label;
        QSizeF size;
        double ratio;
    } cases[] = {
        {"zero width", {0, 10}, 1},         {"negative height", {10, -1}, 1},
        {"not a number", {nan, 10}, 1},     {"infinite", {infinity, 10}, 1},
        {"zero ratio", {10, 10}, 0},        {"ratio not a number", {10, 10}, nan},
        {"too many pixels", {5000, 10}, 1}, {"too many pixels by ratio", {1024, 10}, 8},
    };
    for (const auto& [label, size, ratio] : cases) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(picture.render(size, ratio).isNull());
    }
    // A default-constructed image has no picture, so a usable size and ratio still give nothing.
    EXPECT_TRUE(VantelyArtworkImage().render({10, 10}, 1).isNull());
}

TEST(VantelyArtworkImage, EveryArtworkResolvesAndDrawsFromTheShippedBundle) {
    for (const auto artwork : allCases<VantelyArtwork>()) {
        SCOPED_TRACE(std::string(rawValue(artwork)));
        // Looked up separately first, so a failure tells a picture missing from the bundle apart
        // from one that can't be drawn.
        EXPECT_TRUE(interfaceBundle().namedImage(rawValue(artwork)).has_value());
        const auto picture = image(artwork);
        ASSERT_FALSE(picture.isNull());
        EXPECT_FALSE(picture.size().isEmpty());
        const auto drawn = picture.render(picture.size(), 1);
        ASSERT_FALSE(drawn.isNull());
        // At least a twentieth of the area must be covered, which catches a drawing that loads but
        // comes out blank or nearly so. For 64 by 40 pixels that means more than 128.
        EXPECT_GT(artworkCoveredPixels(drawn), drawn.width() * drawn.height() / 20);
        const auto templated = templateImage(artwork);
        EXPECT_TRUE(templated.isTemplate());
        // Scaling by a fraction can leave a rounding error in the last bits, so the larger side is
        // compared as a double with some slack.
        EXPECT_DOUBLE_EQ(std::max(templated.size().width(), templated.size().height()),
                         VantelyArtworkImage::templateSide);
    }
}

TEST(VantelyArtworkBadge, ABadgeOfTwentyFourIsASquareWithThePictureFittedAndCentred) {
    VantelyArtworkBadge badge(VantelyArtwork::carousel, 24);
    EXPECT_EQ(badge.artwork(), VantelyArtwork::carousel);
    EXPECT_EQ(badge.badgeSize(), 24);
    EXPECT_EQ(badge.size(), QSize(24, 24));
    EXPECT_EQ(badge.sizeHint(), QSize(24, 24));
    // The carousel is 64 by 40: it fills the width, centred in the height.
    EXPECT_EQ(badge.pictureFrame(), QRectF(0, 4.5, 24, 15));
    const auto painting = artworkBadgePainting(badge);
    // The scale is 24 / 64 = 0.375, so the picture is 15 high and starts at (24 - 15) / 2 = 4.5.
    // It ends at 19.5 and so may touch rows 4 to 19, half covering the first and last of them.
    int inside = 0;
    for (int y = 0; y < painting.height(); ++y) {
        for (int x = 0; x < painting.width(); ++x) {
            const bool covered = painting.pixelColor(x, y).alpha() > 0;
            if (y < 4 || y >= 20) {
                ASSERT_FALSE(covered) << x << "," << y;
            }
            inside += covered ? 1 : 0;
        }
    }
    // At least a tenth of the frame's 360 pixels must be drawn, so more than 36; a blank badge
    // would pass the checks on the empty rows.
    EXPECT_GT(inside, 24 * 15 / 10);

    VantelyArtworkBadge square(VantelyArtwork::nearby, 24);
    EXPECT_EQ(square.pictureFrame(), QRectF(0, 0, 24, 24));
}

TEST(VantelyArtworkBadge, AnArtworkWithoutAPictureLeavesTheSquareEmpty) {
    // The number of cases, cast to the enum, stands for a value past the last artwork, so there is
    // no picture to find. The badge still has to keep its size.
    VantelyArtworkBadge badge(static_cast<VantelyArtwork>(caseCount<VantelyArtwork>()), 24);
    EXPECT_EQ(badge.size(), QSize(24, 24));
    EXPECT_TRUE(badge.pictureFrame().isEmpty());
    EXPECT_EQ(artworkCoveredPixels(artworkBadgePainting(badge)), 0);
}

TEST(VantelyArtworkBadge, IsAbsentFromTheAccessibilityTree) {
    QWidget window;
    // The window is the parent and deletes the badge, so the pointer must not be used after the
    // window is gone.
    auto* badge = new VantelyArtworkBadge(VantelyArtwork::sendPassword, 18, &window);
    auto* accessible = QAccessible::queryAccessibleInterface(badge);
    // The interface does exist; hiding it rests on the role and the invisible state it reports.
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::NoRole);
    EXPECT_TRUE(accessible->state().invisible);
}

TEST(VantelyArtworkBadge, UnusableSidesDrawNothingAndLargeOnesAreLimited) {
    // Here size is what is asked for and side is what the badge should keep. Zero, negative and
    // non-finite sizes become 0, too large ones are cut to the maximum, and a fraction is kept as
    // it is.
    const struct {
        const char* label;
        double size;
        double side;
    } cases[] = {
        {"zero", 0, 0},
        {"negative", -12, 0},
        {"not a number", std::nan(""), 0},
        {"infinite", std::numeric_limits<double>::infinity(), 0},
        {"past the largest", VantelyArtworkBadge::maximumSize * 10, VantelyArtworkBadge::maximumSize},
        {"a fraction of a point", 20.5, 20.5},
    };
    for (const auto& [label, size, side] : cases) {
        SCOPED_TRACE(label);
        VantelyArtworkBadge badge(VantelyArtwork::hostGroup, size);
        EXPECT_EQ(badge.badgeSize(), side);
        // The widget needs whole points, so the side is rounded up: 20.5 gives a frame of 21 and
        // nothing is cut off.
        const int frame = static_cast<int>(std::ceil(side));
        EXPECT_EQ(badge.sizeHint(), QSize(frame, frame));
        // An empty frame has no pixels to paint, so its picture frame is checked instead. Frames
        // of 100 and more skip the painting check, which reads the image pixel by pixel.
        if (frame == 0) {
            EXPECT_TRUE(badge.pictureFrame().isEmpty());
        } else if (frame < 100) {
            EXPECT_GT(artworkCoveredPixels(artworkBadgePainting(badge)), 0);
        }
    }
}

TEST(VantelyArtworkBadge, Screenshot) {
    // The function builds a complete window on each call and hands over its ownership. Badges and
    // captions need no explicit parent, as the layouts give them to the window.
    testing::saveComponentScreenshots("VantelyArtworkBadge", [] {
        auto window = std::make_unique<QWidget>();
        auto* grid = new QGridLayout(window.get());
        constexpr int columns = 8;
        const auto all = allCases<VantelyArtwork>();
        for (std::size_t index = 0; index < all.size(); ++index) {
            auto* cell = new QVBoxLayout;
            cell->addWidget(new VantelyArtworkBadge(all[index], 40), 0, Qt::AlignHCenter);
            // The raw value is passed with its length, so the conversion does not rely on a
            // terminating zero.
            auto* caption = new QLabel(
                QString::fromUtf8(rawValue(all[index]).data(), static_cast<qsizetype>(rawValue(all[index]).size())));
            QFont small = caption->font();
            small.setPointSizeF(7);
            caption->setFont(small);
            caption->setAlignment(Qt::AlignHCenter);
            cell->addWidget(caption);
            // Fills the grid row by row: with 8 columns, index 10 goes to row 1, column 2. Adding
            // the cell also gives its widgets to the window.
            grid->addLayout(cell, static_cast<int>(index) / columns, static_cast<int>(index) % columns);
        }
        return window;
    });
}

}  // namespace
}  // namespace vantely
