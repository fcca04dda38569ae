/*
 * Paints the theme's backgrounds into small images and checks the pixels, and tests how widgets
 * learn that they sit on a glass sheet. The sheet mark is set on one widget and read from its
 * descendants; together with the reduce-transparency setting it decides whether the surface
 * background is clear or opaque. Canvases start in a marker colour, which shows where nothing was
 * painted. The last test paints the surfaces together in one widget, saves a screenshot and probes
 * the middle of each area.
 */
#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <cstdlib>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/GlassSheet.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyBrandBackground.hpp"
#include "VantelyUI/Qt/VantelyContentSurface.hpp"
#include "VantelyUI/Qt/VantelySurfaceBackground.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// A colour no theme colour is, so a pixel that keeps it was left unpainted.
const QColor themeSurfaceUnpainted(255, 0, 255);

// The fill is opaque, so painting a fully transparent colour over it leaves the marker as it was.
QImage themeSurfaceCanvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(themeSurfaceUnpainted);
    return image;
}

// Whether two colours agree to `tolerance` in each 8-bit component.
::testing::AssertionResult themeSurfaceNear(QColor actual, QColor expected, int tolerance = 2) {
    // Compares alpha too. With the default tolerance of 2, a red of 56 accepts 54 to 58.
    for (const auto& [a, e] :
         {std::pair{actual.red(), expected.red()}, std::pair{actual.green(), expected.green()},
          std::pair{actual.blue(), expected.blue()}, std::pair{actual.alpha(), expected.alpha()}}) {
        if (std::abs(a - e) > tolerance) {
            return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                                 << expected.name(QColor::HexArgb).toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

// A glass sheet with a card inside it, and a plain window beside it.
struct ThemeSurfaceWidgets {
    // The window is declared first because the other members are created as its descendants, and
    // it deletes them when it is destroyed.
    QWidget window;
    QWidget* sheet = new QWidget(&window);
    QWidget* card = new QWidget(sheet);
    QWidget* sidebar = new QWidget(&window);

    ThemeSurfaceWidgets() { glassSheet(*sheet); }
};

TEST(ThemeGlassSheet, ReadsFalseOutsideAndTrueInsideASheet) {
    ThemeSurfaceWidgets widgets;
    QWidget loose;
    // Two levels below the sheet, to show that the lookup goes past the direct parent.
    auto* deep = new QWidget(widgets.card);
    EXPECT_FALSE(usesGlassSheet(loose));
    EXPECT_FALSE(usesGlassSheet(widgets.window));
    EXPECT_FALSE(usesGlassSheet(*widgets.sidebar));
    EXPECT_TRUE(usesGlassSheet(*widgets.sheet));
    EXPECT_TRUE(usesGlassSheet(*widgets.card));
    EXPECT_TRUE(usesGlassSheet(*deep));
    // The same widget read false a moment ago. Moving it under the sheet must change the answer,
    // so the result can't be fixed when a widget is created.
    widgets.sidebar->setParent(widgets.sheet);
    EXPECT_TRUE(usesGlassSheet(*widgets.sidebar));
}

TEST(ThemeSurfaces, TheSurfaceBackgroundIsClearOnlyOnGlassWithTransparency) {
    // Clear needs both a glass sheet and transparency allowed; the other three combinations give
    // the opaque window background.
    const struct {
        bool onGlass;
        bool reduceTransparency;
        bool clear;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
    ThemeSurfaceWidgets widgets;
    for (const auto& [onGlass, reduceTransparency, clear] : cases) {
        SCOPED_TRACE(::testing::Message() << "glass " << onGlass << ", reduce transparency " << reduceTransparency);
        EXPECT_EQ(surfaceBackgroundColor(onGlass, reduceTransparency),
                  clear ? QColor(Qt::transparent) : VantelyTheme::windowBackground());

        InterfaceEnvironment environment;
        environment.setReduceTransparency(reduceTransparency);
        auto image = themeSurfaceCanvas(8, 8);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            // The card lies inside the sheet and the sidebar outside it, so the widget passed in
            // carries the onGlass value of the row.
            paintSurfaceBackground(painter, image.rect(), onGlass ? *widgets.card : *widgets.sidebar, environment);
        }
        // The whole area is covered, corners and edges included.
        for (const auto& probe : {QPoint(0, 0), QPoint(7, 7), QPoint(4, 4)}) {
            // On an 8 by 8 canvas, index 7 is the last row and column. The marker colour must
            // survive in the clear case.
            EXPECT_EQ(image.pixelColor(probe), clear ? themeSurfaceUnpainted : VantelyTheme::windowBackground());
        }
    }
}

TEST(ThemeSurfaces, TheContentSurfaceIsTheControlBackgroundInEveryCase) {
    ThemeSurfaceWidgets widgets;
    for (const bool onGlass : {false, true}) {
        for (const bool reduceTransparency : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "glass " << onGlass << ", reduce transparency " << reduceTransparency);
            InterfaceEnvironment environment;
            environment.setReduceTransparency(reduceTransparency);
            auto image = themeSurfaceCanvas(8, 8);
            {
                QPainter painter(&image);
                // The surface background is painted first so that the content surface has to cover
                // it, whether it came out clear or opaque.
                paintSurfaceBackground(painter, image.rect(), onGlass ? *widgets.card : *widgets.sidebar, environment);
                paintContentSurface(painter, QRectF(2, 2, 4, 4));
            }
            EXPECT_EQ(image.pixelColor(3, 3), VantelyTheme::controlBackground());
            // The rectangle starts at 2 and is 4 wide and high, so it covers pixels 2 to 5; this
            // probe is its bottom left corner.
            EXPECT_EQ(image.pixelColor(2, 5), VantelyTheme::controlBackground());
        }
    }
}

TEST(ThemeSurfaces, TheBrandGradientRunsFromLightBlueThroughTheAccentToDeepBlue) {
    // With 1000 rows a single row is a thousandth of the gradient, so the first and last rows
    // differ from the end colours by less than the tolerance. The accent is expected at row 1000 *
    // 45 / 100 = 450.
    constexpr int height = 1000;
    auto image = themeSurfaceCanvas(40, height);
    {
        QPainter painter(&image);
        paintBrandBackground(painter, image.rect());
    }
    const struct {
        const char* name;
        int row;
        QColor colour;
    } probes[] = {
        {"top", 0, QColor::fromRgbF(0.22f, 0.66f, 1.0f)},
        {"45 %", height * 45 / 100, VantelyTheme::accent()},
        {"bottom", height - 1, QColor::fromRgbF(0.0f, 0.37f, 0.86f)},
    };
    for (const auto& [name, row, colour] : probes) {
        SCOPED_TRACE(name);
        // Both edges and the middle must agree, which shows that the colour changes down the image
        // and not across it.
        for (const int column : {0, 20, 39}) {
            EXPECT_TRUE(themeSurfaceNear(image.pixelColor(column, row), colour));
        }
    }
}

// The theme's pictures side by side for a reviewer: the brand background
// with a card on it, a glass sheet over it, and the plain surface background.
class ThemeSurfaceSample : public QWidget {
public:
    // The environment is kept by reference and read at each paint, so it has to outlive this
    // widget. The two panels already exist here, as their member initialisers run before the
    // constructor body.
    explicit ThemeSurfaceSample(InterfaceEnvironment& environment) : environment_(environment) {
        resize(720, 360);
        glassSheet(*sheet_);
        sheet_->setGeometry(260, 40, 200, 280);
        plain_->setGeometry(500, 40, 200, 280);
    }

protected:
    // The panels are bare widgets that draw nothing themselves; this widget paints their areas for
    // them. The brand background comes first because the clear glass sheet shows whatever lies
    // beneath.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBrandBackground(painter, rect());
        const QRectF card(20, 40, 200, 280);
        // Saving and restoring confines the clip to this card; otherwise the next clip and the
        // outlines would be affected by it.
        painter.save();
        painter.setClipPath(continuousRoundedRect(card, VantelyTheme::cardCornerRadius));
        paintContentSurface(painter, card);
        painter.restore();
        for (auto* panel : {sheet_, plain_}) {
            painter.save();
            painter.setClipPath(continuousRoundedRect(panel->geometry(), VantelyTheme::cardCornerRadius));
            // The panel itself is passed, not this widget, because the glass mark is looked up
            // from the widget given.
            paintSurfaceBackground(painter, panel->geometry(), *panel, environment_);
            painter.restore();
        }
        // Outlines and names, so the clear glass sheet can be seen too.
        painter.setFont(VantelyTypography::headline());
        const struct {
            QRectF area;
            const char* name;
            QColor text;
        } named[] = {{card, "content surface", VantelyTheme::label()},
                     {sheet_->geometry(), "glass sheet", Qt::white},
                     {plain_->geometry(), "surface background", VantelyTheme::label()}};
        for (const auto& [area, name, text] : named) {
            painter.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
            painter.drawPath(continuousRoundedRect(area, VantelyTheme::cardCornerRadius));
            painter.setPen(text);
            // The text starts 16 points below the top edge, which keeps it off the middle of the
            // area, where the test reads its pixels.
            painter.drawText(area.adjusted(0, 16, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QString::fromLatin1(name));
        }
    }

private:
    InterfaceEnvironment& environment_;
    QWidget* sheet_ = new QWidget(this);
    QWidget* plain_ = new QWidget(this);
};

TEST(ThemeSurfaces, AScreenshotShowsTheBrandBackgroundAndSurfaces) {
    // Declared before the sample so that it is destroyed after it.
    InterfaceEnvironment environment;
    ThemeSurfaceSample sample(environment);
    const auto path = testing::saveScreenshot(sample, "VantelyUI", "theme-brand-background-and-surfaces");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    const auto image = sample.grab().toImage();
    // The areas are 200 by 280 and start at y 40, so their middles are at row 180: column 120 for
    // the card from 20, 600 for the plain panel from 500 and 360 for the sheet from 260.
    EXPECT_EQ(image.pixelColor(120, 180), VantelyTheme::controlBackground());
    EXPECT_EQ(image.pixelColor(600, 180), VantelyTheme::windowBackground());
    // The glass sheet lets the brand background show through.
    EXPECT_NE(image.pixelColor(360, 180), VantelyTheme::windowBackground());
}

}  // namespace
}  // namespace vantely
