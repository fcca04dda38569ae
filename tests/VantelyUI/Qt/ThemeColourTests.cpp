/*
 * Checks the theme's fixed colours, the colours it derives from the application palette, and the
 * sizes and weights of its fonts. Palette tests install a palette through a scoped guard, read the
 * theme colour and compare it with a value worked out from the same scheme. Shared values are
 * checked by address, palette-dependent ones by reading them again under another palette. Because
 * the palette and the default font belong to the application, the tests need a running
 * QGuiApplication.
 */
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <functional>
#include <string>

#include "VantelyUI/Qt/VantelySecondaryTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

// QColor keeps 16 bits a component.
constexpr double themeColourTolerance = 1.0 / 65535;

// Puts a palette of its own on the application and the former one back.
class ThemeColourPalette {
public:
    // The former palette is copied in the initialiser, before the body replaces it. The destructor
    // then restores it, also when a test leaves its scope early.
    explicit ThemeColourPalette(const QPalette& palette) : former_(QGuiApplication::palette()) {
        QGuiApplication::setPalette(palette);
    }
    ~ThemeColourPalette() { QGuiApplication::setPalette(former_); }

private:
    QPalette former_;
};

// The three palette colours the theme reads.
struct ThemeColourScheme {
    const char* name;
    QColor text;
    QColor window;
    QColor base;

    // Roles that are not set here keep what a default QPalette gives them.
    QPalette palette() const {
        QPalette palette;
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::Base, base);
        return palette;
    }
};

TEST(ThemeColours, TheAccentIsTheBrandBlueAndOneSharedValue) {
    const auto& accent = VantelyTheme::accent();
    EXPECT_EQ(accent.spec(), QColor::Rgb);
    EXPECT_EQ(accent.red(), 41);
    EXPECT_EQ(accent.green(), 122);
    EXPECT_EQ(accent.blue(), 233);
    // Components are single precision here: the byte values over 255, to a float.
    EXPECT_FLOAT_EQ(accent.redF(), 41.0f / 255);
    // The exact comparison is made on the bytes above; dividing by 255 is rounded, so these allow
    // a few float steps.
    EXPECT_FLOAT_EQ(accent.greenF(), 122.0f / 255);
    EXPECT_FLOAT_EQ(accent.blueF(), 233.0f / 255);
    EXPECT_EQ(accent.alphaF(), 1.0);
    // Equal addresses show that one object is shared, which a comparison of colours could not
    // tell.
    EXPECT_EQ(&VantelyTheme::accent(), &accent);
}

TEST(ThemeColours, TheHighPerformanceTintIsAPaleMintAndOneSharedValue) {
    const auto& tint = VantelyTheme::highPerformanceTint();
    // 0.76 times 65535 is 49806.6 and can't be stored exactly. Rounding to a whole step moves the
    // value by less than the tolerance of one step.
    EXPECT_NEAR(tint.redF(), 0.76, themeColourTolerance);
    EXPECT_NEAR(tint.greenF(), 0.9, themeColourTolerance);
    EXPECT_NEAR(tint.blueF(), 0.8, themeColourTolerance);
    EXPECT_EQ(tint.alphaF(), 1.0);
    EXPECT_EQ(&VantelyTheme::highPerformanceTint(), &tint);
}

TEST(ThemeColours, PlatformColoursFollowThePaletteAtEachRead) {
    // Each row pairs the theme's reader with a function that derives the expected colour from the
    // scheme in force, so one table serves both schemes.
    const struct {
        const char* name;
        QColor (*read)();
        std::function<QColor(const ThemeColourScheme&)> expected;
    } cases[] = {
        {"label", &VantelyTheme::label, [](const auto& scheme) { return scheme.text; }},
        {"separator", &VantelyTheme::separator,
         [](const auto& scheme) {
             // The alpha goes through QColor's own setter, so the expected value has the same
             // 16-bit rounding and can be compared exactly.
             auto color = scheme.text;
             color.setAlphaF(0.1f);
             return color;
         }},
        {"windowBackground", &VantelyTheme::windowBackground, [](const auto& scheme) { return scheme.window; }},
        {"controlBackground", &VantelyTheme::controlBackground, [](const auto& scheme) { return scheme.base; }},
    };
    // The three colours differ within each scheme and between the two, so a reader that uses the
    // wrong palette role or keeps the light value fails.
    const ThemeColourScheme schemes[] = {
        {"light", QColor(10, 20, 30), QColor(236, 236, 236), QColor(255, 255, 255)},
        {"dark", QColor(240, 230, 220), QColor(30, 30, 30), QColor(20, 20, 22)},
    };
    for (const auto& scheme : schemes) {
        // The guard lives for one pass of the outer loop, so each scheme is undone before the next
        // is installed.
        ThemeColourPalette palette(scheme.palette());
        for (const auto& [name, read, expected] : cases) {
            SCOPED_TRACE(std::string(scheme.name) + " " + name);
            EXPECT_EQ(read(), expected(scheme));
        }
    }
}

TEST(ThemeColours, SecondaryTextIsTheLabelLighterUnderStandardContrastThanIncreased) {
    const struct {
        bool increasedContrast;
        double opacity;
    } cases[] = {{false, 0.8}, {true, 0.9}};
    for (const auto& [increasedContrast, opacity] : cases) {
        SCOPED_TRACE(increasedContrast);
        const auto color = VantelySecondaryTextStyle::resolve(increasedContrast);
        const auto label = VantelyTheme::label();
        // The mask keeps the 24 colour bits; opacity is checked separately on the next line.
        EXPECT_EQ(color.rgb() & 0xFFFFFFu, label.rgb() & 0xFFFFFFu);
        // The opacity multiplies the label's own alpha: with a label alpha of 1 the results are
        // 0.8 and 0.9, and a translucent label scales both down.
        EXPECT_NEAR(color.alphaF(), opacity * label.alphaF(), themeColourTolerance);
    }
}

TEST(ThemeTypography, TextStylesHaveTheirSizesOnTheInterfaceFamily) {
    const struct {
        VantelyTextStyle style;
        double points;
        QFont::Weight weight;
    } cases[] = {
        {VantelyTextStyle::largeTitle, 26, QFont::Normal}, {VantelyTextStyle::title, 22, QFont::Normal},
        {VantelyTextStyle::title2, 17, QFont::Normal},     {VantelyTextStyle::title3, 15, QFont::Normal},
        {VantelyTextStyle::headline, 13, QFont::DemiBold}, {VantelyTextStyle::body, 13, QFont::Normal},
        {VantelyTextStyle::callout, 12, QFont::Normal},    {VantelyTextStyle::subheadline, 11, QFont::Normal},
        {VantelyTextStyle::caption, 10, QFont::Normal},
    };
    // Stops the test when a text style is added without a row here, so a new style can't go
    // unchecked.
    ASSERT_EQ(std::size(cases), caseCount<VantelyTextStyle>());
    for (const auto& [style, points, weight] : cases) {
        SCOPED_TRACE(caseName(style));
        const auto font = textStyleFont(style);
        EXPECT_EQ(font.pointSizeF(), points);
        EXPECT_EQ(font.weight(), weight);
        // The family is read from the application font at run time, as it depends on the platform
        // the tests run on.
        EXPECT_EQ(font.family(), QGuiApplication::font().family());
    }
}

TEST(ThemeTypography, TheSharedFontsAreMadeOnceInTheirStyles) {
    const struct {
        const char* name;
        const QFont& (*read)();
        double points;
        QFont::Weight weight;
    } cases[] = {
        {"headline", &VantelyTypography::headline, 13, QFont::DemiBold},
        {"title3Semibold", &VantelyTypography::title3Semibold, 15, QFont::DemiBold},
        {"roundedTitle", &VantelyTypography::roundedTitle, 22, QFont::Bold},
        {"boldTitle", &VantelyTypography::boldTitle, 22, QFont::Bold},
        {"subheadline", &VantelyTypography::subheadline, 11, QFont::Normal},
        {"caption", &VantelyTypography::caption, 10, QFont::Normal},
    };
    for (const auto& [name, read, points, weight] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read().pointSizeF(), points);
        EXPECT_EQ(read().weight(), weight);
        // Two reads must return a reference to the same font, so a reader that builds a new one
        // per call fails.
        EXPECT_EQ(&read(), &read());
    }
}

}  // namespace
}  // namespace vantely
