/*
 * Checks the buttons and the date text of the link views. Buttons are tested by their recorded
 * style, their action and the pixels they draw when enabled and disabled. Date texts are given a
 * clock the test moves by hand, so their wording does not depend on real time.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

TEST(LinkControlsTests, AButtonKeepsItsStyleAndRunsItsAction) {
    int clicks = 0;
    for (const auto style : {LinkButtonStyle::borderedProminent, LinkButtonStyle::bordered, LinkButtonStyle::plain,
                             LinkButtonStyle::destructive}) {
        // The button is made without a parent, so the test has to delete it itself.
        std::unique_ptr<QPushButton> button(makeLinkButton("Go", style, [&] { ++clicks; }));
        EXPECT_EQ(linkButtonStyle(*button), style);
        EXPECT_EQ(button->isFlat(), style == LinkButtonStyle::plain);
        button->click();
    }
    // One click for each of the four styles; a button that lost its action or ran it twice would
    // change the sum.
    EXPECT_EQ(clicks, 4);
}

/// The pixels of `picture` close to the destructive red.
int linkControlsRedPixels(const QImage& picture) {
    const QColor red = linkDestructiveColour();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // Allows some distance from the exact red, since smoothed letter edges blend with the
            // background; low green and blue keep greys and white out of the count.
            if (std::abs(pixel.red() - red.red()) < 40 && pixel.green() < 60 && pixel.blue() < 60) ++count;
        }
    return count;
}

TEST(LinkControlsTests, ADestructiveButtonIsRedOnlyWhileItCanBePressed) {
    for (const auto& look : {testing::componentLooks[0], testing::componentLooks[1], testing::componentLooks[4]}) {
        SCOPED_TRACE(look.name);
        testing::ScopedComponentLook scoped(look);
        QWidget row;
        row.setAutoFillBackground(true);
        auto* line = new QHBoxLayout(&row);
        const auto add = [&](LinkButtonStyle style, bool enabled) {
            auto* button = makeLinkButton(linkText("temporary.stop"), style, [] {});
            button->setEnabled(enabled);
            // Equal sizes and equal text let the pictures below be compared pixel for pixel.
            button->setFixedSize(140, 32);
            // Adding it to the row's layout makes the row its parent, which then deletes it.
            line->addWidget(button);
            return button;
        };
        auto* destructive = add(LinkButtonStyle::destructive, true);
        auto* disabledDestructive = add(LinkButtonStyle::destructive, false);
        auto* bordered = add(LinkButtonStyle::bordered, true);
        auto* disabledBordered = add(LinkButtonStyle::bordered, false);
        row.show();
        testing::processPendingEvents();
        const auto picture = [](QPushButton* button) {
            // A format without alpha, so that just the visible colours are compared.
            return button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        EXPECT_GT(linkControlsRedPixels(picture(destructive)), 20);
        EXPECT_EQ(linkControlsRedPixels(picture(disabledDestructive)), 0);
        // Disabled, it is drawn as any disabled button, and unlike an enabled one.
        EXPECT_EQ(picture(disabledDestructive), picture(disabledBordered));
        EXPECT_NE(picture(disabledBordered), picture(bordered));
        EXPECT_EQ(disabledDestructive->palette().color(QPalette::Disabled, QPalette::ButtonText),
                  QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText));
        testing::saveScreenshot(row, "VantelyLinkUI/controls", std::string("DestructiveButtons-") + look.name);
    }
}

TEST(LinkControlsTests, ADateTextWordsWhatRemainsAsTimePasses) {
    // Both texts read this variable by reference through their clocks, so changing it moves the
    // time for them.
    auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    LinkDateText words(now + 9min + 30s, LinkDateStyle::relative, [&] { return now; });
    LinkDateText timer(now + 9min + 30s, LinkDateStyle::timer, [&] { return now; });
    // Nine and a half minutes remain: the words drop the half, the timer keeps it as 9:30.
    EXPECT_EQ(words.text(), "in 9 minutes");
    EXPECT_EQ(timer.text(), "9:30");
    // 9:30 less 9:29 leaves one second. The texts are refreshed by hand to read the clock again.
    now += 9min + 29s;
    words.refresh();
    timer.refresh();
    EXPECT_EQ(words.text(), "in 1 second");
    EXPECT_EQ(timer.text(), "0:01");
    // Takes the clock 59 minutes and 59 seconds past the date, where the words stay at "now" and
    // do not count backwards.
    now += 1h;
    words.refresh();
    EXPECT_EQ(words.text(), "now");
}

}  // namespace
}  // namespace vantely
