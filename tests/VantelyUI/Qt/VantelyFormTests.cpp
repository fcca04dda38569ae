/*
 * Checks sections, and the form and list containers that hold them, all of which are filled by
 * builder callbacks returning newly made widgets. Small helpers turn strings into such builders;
 * the tests then read structure, geometry, colours or grabbed pixels from the result. Contrast and
 * the component look are shared by the whole application, so a test that changes them must put
 * them back. The last helper fills either container with the same content for the screenshots.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>

#include <memory>
#include <string>
#include <vector>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyForm.hpp"
#include "VantelyUI/Qt/VantelyFormPicker.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelySecondaryTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// The texts are copied into the builder, so it can outlive the caller's list and be run more than
// once. Each run makes new labels, because the rows own their widgets through unique pointers.
VantelyFormRowsBuilder formTestRows(std::vector<std::string> texts) {
    return [texts] {
        VantelyFormRows rows;
        for (const auto& text : texts) {
            rows.push_back(std::make_unique<QLabel>(QString::fromStdString(text)));
        }
        return rows;
    };
}

// The single-view counterpart, used for headers and footers. Each call hands over a new label.
VantelyFormViewBuilder formTestLabel(std::string text) {
    return [text] { return std::make_unique<QLabel>(QString::fromStdString(text)); };
}

// Restores the shared contrast setting a test changes.
struct FormTestContrast {
    // Runs even when a fatal assertion leaves the test early. It sets the flag to false instead of
    // a remembered value, so false is the state tests start from.
    ~FormTestContrast() { InterfaceEnvironment::shared().setIncreasedContrast(false); }
};

TEST(VantelySection, ATitleIsShownVerbatim) {
    // Covers a string that looks like a translation key, one with markup, an empty one and one
    // with a tab. The empty title must still produce a header label, unlike a section made without
    // any title.
    for (const std::string title : {"General", "settings.section.general", "<b>Bold</b> & more", "", "Écran\tdeux"}) {
        SCOPED_TRACE(title);
        VantelySection section(title, formTestRows({"row"}));
        auto* header = dynamic_cast<QLabel*>(section.header());
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->text(), QString::fromStdString(title));
        // Plain text format keeps QLabel from detecting the markup and drawing bold text.
        EXPECT_EQ(header->textFormat(), Qt::PlainText);
        EXPECT_EQ(section.footer(), nullptr);
        ASSERT_EQ(section.content().size(), 1u);
    }
}

TEST(VantelySection, EachConstructorCallsItsBuildersOnceInOrder) {
    std::vector<std::string> calls;
    // Each builder notes its name in the shared list before doing its work, so the list shows both
    // the order and the number of calls.
    const VantelyFormRowsBuilder content = [&] {
        calls.push_back("content");
        return formTestRows({"a", "b"})();
    };
    const VantelySectionHeader header{[&] {
        calls.push_back("header");
        return formTestLabel("Header")();
    }};
    const VantelySectionFooter footer{[&] {
        calls.push_back("footer");
        return formTestLabel("Footer")();
    }};
    struct Made {
        const char* name;
        std::unique_ptr<VantelySection> section;
        std::vector<std::string> calls;
        bool header;
        bool footer;
    };
    std::vector<Made> made;
    // The section is built while the arguments are evaluated, so its calls are already in the list
    // when the body copies it. Clearing afterwards keeps one constructor's calls out of the next
    // one's record.
    const auto record = [&](const char* name, std::unique_ptr<VantelySection> section, bool hasHeader,
                            bool hasFooter) {
        made.push_back({name, std::move(section), calls, hasHeader, hasFooter});
        calls.clear();
    };
    record("all", std::make_unique<VantelySection>(content, header, footer), true, true);
    record("header", std::make_unique<VantelySection>(content, header), true, false);
    record("footer", std::make_unique<VantelySection>(content, footer), false, true);
    record("content", std::make_unique<VantelySection>(content), false, false);
    record("title", std::make_unique<VantelySection>("Title", content), true, false);
    // Entries match the record calls by position. The title case lists only content, since its
    // header is made from a string and no header builder runs.
    const std::vector<std::vector<std::string>> expected{
        {"content", "header", "footer"}, {"content", "header"}, {"content", "footer"}, {"content"}, {"content"}};
    for (std::size_t index = 0; index < made.size(); ++index) {
        const auto& [name, section, sectionCalls, hasHeader, hasFooter] = made.at(index);
        SCOPED_TRACE(name);
        EXPECT_EQ(sectionCalls, expected.at(index));
        EXPECT_EQ(section->header() != nullptr, hasHeader);
        EXPECT_EQ(section->footer() != nullptr, hasFooter);
        EXPECT_EQ(section->content().size(), 2u);
    }
}

// The three sections have the same two rows, so their groups must be equally high and differ only
// in position. With a title the group starts lower and ends at the section's bottom; with a footer
// it starts at zero and ends above the bottom.
TEST(VantelySection, WithoutHeaderOrFooterTheGroupIsTheWholeSection) {
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* bare = new VantelySection(formTestRows({"one", "two"}));
    auto* titled = new VantelySection("Title", formTestRows({"one", "two"}));
    auto* footed = new VantelySection(formTestRows({"one", "two"}), VantelySectionFooter{formTestLabel("Footer")});
    for (auto* section : {bare, titled, footed}) {
        layout->addWidget(section);
    }
    // The stretch takes up what is left of the 600 pixels. Without it the layout could make the
    // sections taller than their hints, and the height comparisons would fail.
    layout->addStretch();
    holder.resize(300, 600);
    holder.show();
    testing::processPendingEvents();
    EXPECT_EQ(bare->group().geometry(), bare->rect());
    EXPECT_EQ(bare->height(), bare->group().sizeHint().height());
    EXPECT_GT(titled->group().y(), 0);
    EXPECT_EQ(titled->group().y() + titled->group().height(), titled->height());
    EXPECT_EQ(footed->group().y(), 0);
    EXPECT_LT(footed->group().height(), footed->height());
    EXPECT_EQ(bare->group().height(), titled->group().height());
    EXPECT_EQ(bare->group().height(), footed->group().height());
}

TEST(VantelySection, HeaderAndFooterTakeTheirStylesUnlessTheySetTheirOwn) {
    // Declared first so that it is destroyed last, after the section that reacts to the setting.
    FormTestContrast restore;
    auto& environment = InterfaceEnvironment::shared();
    environment.setIncreasedContrast(false);
    // Filled in by the footer builder while the section is constructed. The footer owns the label,
    // so the pointer is good only as long as the section lives.
    QLabel* ownColour = nullptr;
    VantelySection section(formTestRows({"row"}), VantelySectionHeader{formTestLabel("Header")},
                           VantelySectionFooter{[&] {
                               auto footer = std::make_unique<QWidget>();
                               auto* layout = new QVBoxLayout(footer.get());
                               layout->addWidget(new QLabel("plain"));
                               ownColour = new QLabel("red");
                               // An explicitly set palette colour marks the label as having its
                               // own style, which the section must leave alone through each change
                               // below.
                               auto palette = ownColour->palette();
                               palette.setColor(QPalette::WindowText, Qt::red);
                               ownColour->setPalette(palette);
                               layout->addWidget(ownColour);
                               return footer;
                           }});
    auto* header = section.header();
    // Finds the label added to the layout first; the check on its text confirms that it is not the
    // red one.
    auto* plain = section.footer()->findChild<QLabel*>();
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->text(), "plain");

    EXPECT_EQ(header->palette().color(QPalette::WindowText), VantelyTheme::label());
    EXPECT_EQ(header->font().pointSizeF(), textStylePointSize(VantelyTextStyle::subheadline));
    EXPECT_EQ(header->font().weight(), QFont::DemiBold);
    EXPECT_EQ(plain->font().pointSizeF(), textStylePointSize(VantelyTextStyle::caption));
    EXPECT_EQ(plain->palette().color(QPalette::WindowText), VantelySecondaryTextStyle::resolve(false));
    EXPECT_EQ(ownColour->palette().color(QPalette::WindowText), QColor(Qt::red));

    // The secondary colour must follow the contrast setting at once, as no events are processed
    // before it is read.
    environment.setIncreasedContrast(true);
    EXPECT_EQ(plain->palette().color(QPalette::WindowText), VantelySecondaryTextStyle::resolve(true));
    EXPECT_EQ(ownColour->palette().color(QPalette::WindowText), QColor(Qt::red));

    {
        // The look lasts until the end of this block. Expected colours are worked out inside it,
        // after the switch, and the secondary one is that of normal contrast although increased
        // contrast was turned on above.
        testing::ScopedComponentLook dark(testing::componentLooks.at(1));
        testing::processPendingEvents();
        EXPECT_EQ(header->palette().color(QPalette::WindowText), testing::componentDarkPalette().color(QPalette::WindowText));
        EXPECT_EQ(plain->palette().color(QPalette::WindowText), VantelySecondaryTextStyle::resolve(false));
        EXPECT_EQ(ownColour->palette().color(QPalette::WindowText), QColor(Qt::red));
    }
}

TEST(VantelySection, RowsSitOnTheControlBackgroundWithALineBetweenThem) {
    VantelySection section(formTestRows({"one", "two"}));
    section.resize(300, section.sizeHint().height());
    section.show();
    testing::processPendingEvents();
    auto& group = section.group();
    const auto rows = section.content();
    // The middle of the gap between the rows. If the first row ended at 28 and the second began at
    // 37, this would be (28 + 37) / 2 = 32, where the line is expected.
    const int between = (rows.at(0)->y() + rows.at(0)->height() + rows.at(1)->y()) / 2;
    // Pixels are addressed by widget coordinates, which holds only at a device pixel ratio of 1.
    const auto picture = group.grab().toImage();
    const auto background = VantelyTheme::controlBackground();
    EXPECT_EQ(picture.pixelColor(150, rows.at(0)->y() - 1).rgb(), background.rgb());
    EXPECT_NE(picture.pixelColor(150, between).rgb(), background.rgb());
    // Two pixels above the middle is background again, so the line is thin and does not fill the
    // gap.
    EXPECT_EQ(picture.pixelColor(150, between - 2).rgb(), background.rgb());
    // The line stops short of the sides, and the corners are rounded off.
    EXPECT_EQ(picture.pixelColor(2, between).rgb(), background.rgb());
    // Compares whole colours, alpha included, because rgb() reports every pixel as opaque and
    // would hide a see-through corner.
    EXPECT_NE(picture.pixelColor(0, 0), background);
}

TEST(VantelySection, OddContentStaysQuiet) {
    // Default-made builders have nothing to call. The section must then have no rows, header or
    // footer, and its group is hidden so that no empty box is drawn.
    VantelySection empty(VantelyFormRowsBuilder{}, VantelySectionHeader{}, VantelySectionFooter{});
    EXPECT_TRUE(empty.content().empty());
    EXPECT_EQ(empty.header(), nullptr);
    EXPECT_EQ(empty.footer(), nullptr);
    EXPECT_TRUE(empty.group().isHidden());
    VantelySection nulls([] {
        VantelyFormRows rows;
        // A null row is dropped and the row after it is kept, leaving one.
        rows.push_back(nullptr);
        rows.push_back(std::make_unique<QLabel>("kept"));
        return rows;
    });
    EXPECT_EQ(nulls.content().size(), 1u);
    // Shown at zero size just to run layout and painting; there is nothing to compare afterwards.
    for (auto* section : {&empty, &nulls}) {
        section->resize(0, 0);
        section->show();
    }
    testing::processPendingEvents();
}

// Neighbouring loose rows share one section without a header, and a ready-made section ends such a
// run. The four entries therefore become three sections, with two, one and one rows.
TEST(VantelyForm, GathersLooseRowsIntoSectionsAndSetsItsLook) {
    VantelyForm form([] {
        VantelyFormRows rows;
        rows.push_back(std::make_unique<QLabel>("loose one"));
        rows.push_back(std::make_unique<QLabel>("loose two"));
        rows.push_back(std::make_unique<VantelySection>("Section", formTestRows({"inside"})));
        rows.push_back(std::make_unique<QLabel>("loose three"));
        return rows;
    });
    ASSERT_EQ(form.sections().size(), 3u);
    EXPECT_EQ(form.sections().at(0)->content().size(), 2u);
    EXPECT_EQ(form.sections().at(0)->header(), nullptr);
    EXPECT_NE(form.sections().at(1)->header(), nullptr);
    EXPECT_EQ(form.sections().at(2)->content().size(), 1u);

    VantelyList list(formTestRows({"a"}));
    // Both containers go through the same interface, so one loop checks each against its own look:
    // the outer margin on the container, the row padding on the group of each section.
    for (const auto& [container, look] : std::vector<std::pair<VantelyFormContainer*, VantelyFormLook>>{
             {&form, vantelyGroupedFormLook}, {&list, vantelyInsetListLook}}) {
        EXPECT_EQ(container->look().containerMargin, look.containerMargin);
        EXPECT_EQ(container->widget()->layout()->contentsMargins(),
                  QMargins(look.containerMargin, look.containerMargin, look.containerMargin, look.containerMargin));
        for (auto* section : container->sections()) {
            EXPECT_EQ(section->group().layout()->contentsMargins().left(), look.rowHorizontalPadding);
            EXPECT_EQ(section->group().layout()->contentsMargins().top(), look.rowVerticalPadding);
        }
    }
    // No rows means no sections at all, not one empty section.
    EXPECT_EQ(VantelyForm(VantelyFormRowsBuilder{}).sections().size(), 0u);
}

TEST(VantelyList, AClickSelectsNothing) {
    VantelyList list(formTestRows({"First", "Second", "Third"}));
    list.resize(300, 240);
    list.show();
    testing::processPendingEvents();
    // Taken after the layout has settled, so that any later difference can come only from the
    // clicks.
    const auto before = list.grab().toImage();
    auto* second = list.sections().at(0)->content().at(1);
    QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
    QTest::mouseDClick(second, Qt::LeftButton, {}, second->rect().center());
    testing::processPendingEvents();
    // A selection or hover mark would change the picture. The focus check catches a row that took
    // keyboard focus without drawing it.
    EXPECT_EQ(list.grab().toImage(), before);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

// Both containers get the same builder, so their screenshots differ by look and size, not by
// content.
std::unique_ptr<QWidget> formTestScreenshotContent(bool list) {
    const VantelyFormRowsBuilder content = [] {
        VantelyFormRows rows;
        rows.push_back(std::make_unique<VantelySection>(
            [] {
                VantelyFormRows sectionRows;
                // Uses strings as options, each being its own title. The getter is fixed and the
                // setter does nothing, so the picker depends on no state outside itself.
                sectionRows.push_back(std::make_unique<VantelyFormPicker>(
                    "Quality",
                    VantelyFormPickerSelection<std::string>{.get = [] { return std::string("Automatic"); },
                                                            .set = [](const std::string&) {}},
                    std::vector<std::string>{"Automatic", "Fast"}, [](const std::string& option) { return option; }));
                sectionRows.push_back(std::make_unique<QLabel>("Show remote cursor"));
                return sectionRows;
            },
            VantelySectionHeader{formTestLabel("Display")},
            VantelySectionFooter{formTestLabel("Applies to the next session you open.")}));
        rows.push_back(std::make_unique<VantelySection>("Sharing", formTestRows({"Clipboard", "Files"})));
        return rows;
    };
    if (list) {
        return std::make_unique<VantelyList>(content);
    }
    return std::make_unique<VantelyForm>(content);
}

TEST(VantelyForm, Screenshots) {
    // The callback builds new content on each call, so no widget is reused between pictures.
    testing::saveComponentScreenshots("form-grouped", [] { return formTestScreenshotContent(false); }, QSize(420, 360));
    testing::saveComponentScreenshots("list-inset", [] { return formTestScreenshotContent(true); }, QSize(420, 320));
}

}  // namespace
}  // namespace vantely
