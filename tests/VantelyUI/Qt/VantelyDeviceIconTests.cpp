/*
 * Checks that a device icon's subject leads to artwork the bundle holds and that the icon paints
 * it as expected. A subject either yields a picture name, drawn in its own colours over the whole
 * frame, or falls back to a symbol drawn in the tint. The first tests walk the model's
 * enumerations and catalogues to collect names and look them up; later ones compare an icon's
 * pixels with the same symbol or SVG rendered directly. The last lays the icons out in a captioned
 * grid for a screenshot.
 */
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "VantelyClient/RemoteDeviceProfile.hpp"
#include "VantelyUI/Qt/InterfaceBundle.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyDeviceIcon.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

using Kind = RemoteDeviceKind;
using Variant = RemoteDeviceArtworkVariant;

// The icon's own painting on a clear ground, one pixel a point.
QImage deviceIconPainting(VantelyDeviceIcon& icon) {
    // Nothing is resized or shown here: the image relies on the icon having taken its size in its
    // constructor.
    QImage image(icon.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    icon.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Every subject the model's tables can give an icon: each kind alone, with
// each artwork kind, with each palette and colour, and each catalogued model.
std::vector<VantelyDeviceIconSubject> deviceIconReachableSubjects() {
    std::vector<VantelyDeviceIconSubject> subjects;
    for (const auto kind : allCases<Kind>()) {
        subjects.emplace_back(kind);
        for (const auto artworkKind : allCases<Kind>()) {
            // emplace_back returns the new element, so its artwork kind can be set in place.
            subjects.emplace_back(kind).artworkKind = artworkKind;
            for (const auto palette : allCases<Variant::Palette>()) {
                for (const auto color : allCases<Variant::Color>()) {
                    // The reference holds just until the next emplace_back, which may move the
                    // vector's storage, so both fields are set straight away.
                    auto& subject = subjects.emplace_back(kind);
                    subject.artworkKind = artworkKind;
                    subject.artworkVariant = Variant{palette, color};
                }
            }
        }
    }
    for (const auto& entry : RemoteDeviceProfile::kindCatalog()) {
        // Going through the profile's constructor covers the parsing of the key as well as the
        // table entry behind it.
        subjects.emplace_back(RemoteDeviceProfile(entry.key));
    }
    for (const auto& entry : RemoteDeviceProfile::variantCatalog()) {
        subjects.emplace_back(RemoteDeviceProfile(entry.key));
    }
    for (const auto& entry : RemoteDeviceProfile::artworkNameCatalog()) {
        subjects.emplace_back(Kind::computer).supplementalArtworkName = std::string(entry.artworkName);
    }
    return subjects;
}

TEST(VantelyDeviceIcon, EveryPictureTheTablesCanNameIsADrawingInTheBundle) {
    std::set<std::string> names;
    for (const auto& subject : deviceIconReachableSubjects()) {
        // A subject without a picture name is skipped, as it is shown by a symbol, which the next
        // test covers. The set folds the many subjects that share a picture.
        if (const auto name = subject.pictureName()) names.insert(*name);
    }
    // A lower bound, so that the loop can't pass on a nearly empty set. Just a quarter of the
    // artwork catalogue is counted because its entries may share names.
    EXPECT_GE(names.size(), 1 + 11 + 18 + RemoteDeviceProfile::artworkNameCatalog().size() / 4);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto path = interfaceBundle().namedImage(name);
        // An assertion, since the next line dereferences the path.
        ASSERT_TRUE(path.has_value());
        EXPECT_TRUE(QSvgRenderer(QString::fromStdString(path->string())).isValid());
    }
}

TEST(VantelyDeviceIcon, EveryDeviceSymbolIsASquareDrawingInTheBundle) {
    // Being a set, it counts a symbol shared by several kinds once, and "display" too if a kind
    // uses it.
    std::set<std::string> names{"display"};
    for (const auto kind : allCases<Kind>()) names.emplace(VantelyDeviceIconSubject(kind).symbolName());
    EXPECT_EQ(names.size(), 12u);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // 16 points at two pixels a point must give 32 × 32; a drawing that isn't square would
        // differ in one side.
        EXPECT_EQ(SymbolImage(name, 16).render(2).size(), QSize(32, 32));
    }
}

TEST(VantelyDeviceIcon, ASymbolIsDrawnAtThreeQuartersOfTheSideCentredInTheTint) {
    const QColor tint(200, 30, 60);
    VantelyDeviceIcon icon(Kind::tablet, 40, tint);
    EXPECT_EQ(icon.size(), QSize(40, 40));
    EXPECT_EQ(icon.sizeHint(), QSize(40, 40));
    const auto painting = deviceIconPainting(icon);
    const auto symbol = SymbolImage("ipad", 30, SymbolWeight::regular, tint).render(1);
    ASSERT_EQ(symbol.size(), QSize(30, 30));
    // Three quarters of 40 is 30, which leaves (40 - 30) / 2 = 5 clear pixels on each side.
    const QRect square(5, 5, 30, 30);
    QRect covered;
    for (int y = 0; y < painting.height(); ++y) {
        for (int x = 0; x < painting.width(); ++x) {
            const auto pixel = painting.pixelColor(x, y);
            if (!square.contains(x, y)) {
                ASSERT_EQ(pixel.alpha(), 0) << x << "," << y;
                continue;
            }
            // Subtracting the margin of 5 maps the icon's pixel to the symbol's. The match is
            // exact because both are rendered at one pixel a point from a whole-pixel corner.
            ASSERT_EQ(painting.pixel(x, y), symbol.pixel(x - 5, y - 5)) << x << "," << y;
            if (pixel.alpha() == 255) {
                EXPECT_EQ(pixel.rgb(), tint.rgb());
            }
            if (pixel.alpha() > 0) {
                // Uniting an empty rectangle with the first pixel gives that pixel, so this grows
                // into the bounds of the visible drawing.
                covered |= QRect(x, y, 1, 1);
            }
        }
    }
    // Matching the symbol alone would also pass for a small or lopsided drawing, so its visible
    // part must span at least 24 of the 30 rows and be centred to within a point.
    EXPECT_GE(covered.height(), 24);
    EXPECT_NEAR(QRectF(covered).center().x(), 20, 1);
    EXPECT_NEAR(QRectF(covered).center().y(), 20, 1);
}

TEST(VantelyDeviceIcon, ANamedPictureFillsTheFrameInItsOwnColours) {
    // The red tint is a marker: a picture must ignore it, so pure red in the painting would mean
    // the tint was applied.
    VantelyDeviceIcon icon(Kind::imac, 64, Qt::red);
    const auto painting = deviceIconPainting(icon);
    QImage expected(64, 64, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is compared. The render hints matter
        // too: without antialiasing the edge pixels would differ and the exact comparison would
        // fail.
        QPainter painter(&expected);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QSvgRenderer(QString::fromStdString(interfaceBundle().namedImage("NearbyUnknownMac")->string()))
            .render(&painter, QRectF(0, 0, 64, 64));
    }
    EXPECT_EQ(painting, expected);
    int red = 0;
    for (int y = 0; y < painting.height(); ++y) {
        for (int x = 0; x < painting.width(); ++x) red += painting.pixelColor(x, y) == QColor(Qt::red) ? 1 : 0;
    }
    EXPECT_EQ(red, 0);
}

TEST(VantelyDeviceIcon, AProfileGivesTheIconItsSubject) {
    const RemoteDeviceProfile profile("Mac15,4@ECOLOR=3");
    const VantelyDeviceIcon icon(profile, 48, VantelyTheme::accent());
    EXPECT_EQ(icon.subject().kind, Kind::imac);
    // Comparing the optional with a literal also fails when there is no picture name at all.
    EXPECT_EQ(icon.subject().pictureName(), "NearbyIMacYellow");
    EXPECT_EQ(icon.iconSize(), 48);
    EXPECT_EQ(icon.tint(), VantelyTheme::accent());
}

TEST(VantelyDeviceIcon, IsHiddenFromAssistiveTechnologies) {
    VantelyDeviceIcon icon(Kind::phone, 32, Qt::black);
    auto* accessible = QAccessible::queryAccessibleInterface(&icon);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::NoRole);
    EXPECT_TRUE(accessible->state().invisible);
}

TEST(VantelyDeviceIcon, UnusableSidesDrawNothingAndLargeOnesAreLimited) {
    // `size` is what the constructor is given and `side` what iconSize() must report.
    const struct {
        const char* label;
        double size;
        double side;
    } cases[] = {
        {"zero", 0, 0},
        {"negative", -12, 0},
        {"not a number", std::nan(""), 0},
        {"infinite", std::numeric_limits<double>::infinity(), 0},
        {"past the largest", VantelyDeviceIcon::maximumSize * 10, VantelyDeviceIcon::maximumSize},
        {"a fraction of a point", 20.5, 20.5},
    };
    for (const auto& [label, size, side] : cases) {
        SCOPED_TRACE(label);
        VantelyDeviceIcon icon(Kind::server, size, Qt::black);
        EXPECT_EQ(icon.iconSize(), side);
        // The frame is rounded up to whole points so that a fractional side isn't cut off: 20.5
        // needs 21 × 21.
        const int frame = static_cast<int>(std::ceil(side));
        EXPECT_EQ(icon.sizeHint(), QSize(frame, frame));
        // A frame of 0 gives a null image to paint on, and the upper limit spares the test a very
        // large one.
        if (frame > 0 && frame < 100) {
            EXPECT_FALSE(deviceIconPainting(icon).isNull());
        }
    }
}

TEST(VantelyDeviceIcon, Screenshot) {
    std::vector<std::pair<VantelyDeviceIconSubject, std::string>> shown;
    for (const auto kind : allCases<Kind>()) shown.emplace_back(VantelyDeviceIconSubject(kind), caseName(kind));
    // Artwork of a kind that has no picture leaves the kind's symbol, which a
    // Mac known by its kind alone never shows.
    for (const auto kind : allCases<Kind>()) {
        VantelyDeviceIconSubject subject(kind);
        subject.artworkKind = Kind::computer;
        // Kinds without a picture of their own already showed their symbol in the first loop, so
        // they are left out here.
        if (VantelyDeviceIconSubject(kind).pictureName()) {
            shown.emplace_back(subject, std::string(subject.symbolName()));
        }
    }
    for (const auto kind : allCases<Kind>()) {
        VantelyDeviceIconSubject subject(kind);
        subject.artworkKind = kind;
        // The iMac is left to the next loops, which show it in each palette and colour.
        if (subject.pictureName() && kind != Kind::imac && kind != Kind::macBookNeo) {
            shown.emplace_back(subject, *subject.pictureName());
        }
    }
    for (const auto palette : allCases<Variant::Palette>()) {
        for (const auto color : allCases<Variant::Color>()) {
            VantelyDeviceIconSubject subject(Kind::imac);
            subject.artworkKind = Kind::imac;
            subject.artworkVariant = Variant{palette, color};
            // This relies on each iMac variant naming a picture, as the optional is dereferenced
            // unchecked.
            shown.emplace_back(subject, *subject.pictureName());
        }
    }
    // Sorts the names and folds repeats. It holds views, so the catalogue's text has to outlive
    // the set.
    std::set<std::string_view> catalogued;
    for (const auto& entry : RemoteDeviceProfile::artworkNameCatalog()) catalogued.insert(entry.artworkName);
    for (const auto name : catalogued) {
        VantelyDeviceIconSubject subject(Kind::computer);
        subject.supplementalArtworkName = std::string(name);
        // The caption is what follows "Types", a word of five letters: "TypesX" would give "X".
        shown.emplace_back(subject, std::string(name.substr(name.find("Types") + 5)));
    }

    QWidget window;
    window.setAutoFillBackground(true);
    // The window owns the grid, and adding cells and widgets to it makes them the window's too, so
    // nothing here is deleted by hand.
    auto* grid = new QGridLayout(&window);
    constexpr int columns = 10;
    for (std::size_t index = 0; index < shown.size(); ++index) {
        auto* cell = new QVBoxLayout;
        cell->addWidget(new VantelyDeviceIcon(shown[index].first, 56, VantelyTheme::accent()), 0, Qt::AlignHCenter);
        auto* caption = new QLabel(QString::fromStdString(shown[index].second));
        QFont small = caption->font();
        small.setPointSizeF(7);
        caption->setFont(small);
        caption->setAlignment(Qt::AlignHCenter);
        cell->addWidget(caption);
        // Fills rows from the left: index 23 goes to row 2, column 3.
        grid->addLayout(cell, static_cast<int>(index) / columns, static_cast<int>(index) % columns);
    }
    // The window isn't shown before the screenshot, so it has to be sized to its layout here.
    window.adjustSize();
    EXPECT_FALSE(testing::saveScreenshot(window, "VantelyUI", "VantelyDeviceIconGrid").empty());
}

}  // namespace
}  // namespace vantely
