#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include <chrono>

#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

TEST(LinkControlsTests, AButtonKeepsItsStyleAndRunsItsAction) {
    int clicks = 0;
    for (const auto style : {LinkButtonStyle::borderedProminent, LinkButtonStyle::bordered, LinkButtonStyle::plain,
                             LinkButtonStyle::destructive}) {
        std::unique_ptr<QPushButton> button(makeLinkButton("Go", style, [&] { ++clicks; }));
        EXPECT_EQ(linkButtonStyle(*button), style);
        EXPECT_EQ(button->isFlat(), style == LinkButtonStyle::plain);
        button->click();
    }
    EXPECT_EQ(clicks, 4);
}

TEST(LinkControlsTests, ADateTextWordsWhatRemainsAsTimePasses) {
    auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    LinkDateText words(now + 9min + 30s, LinkDateStyle::relative, [&] { return now; });
    LinkDateText timer(now + 9min + 30s, LinkDateStyle::timer, [&] { return now; });
    EXPECT_EQ(words.text(), "in 9 minutes");
    EXPECT_EQ(timer.text(), "9:30");
    now += 9min + 29s;
    words.refresh();
    timer.refresh();
    EXPECT_EQ(words.text(), "in 1 second");
    EXPECT_EQ(timer.text(), "0:01");
    now += 1h;
    words.refresh();
    EXPECT_EQ(words.text(), "now");
}

}  // namespace
}  // namespace vantely
