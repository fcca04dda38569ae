// The devices card over the application model: which rows a group of one,
// two or three devices shows, the offer while no other device is paired,
// the problem and progress rows, and what each control does and when it is
// enabled.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCard.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardActions.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardControls.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardHeader.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardRows.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/FittingLayout.hpp"
#include "VantelyUI/Qt/VantelyDeviceIcon.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/VantelyLinkUI/Qt/LinkCardTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

using LinkDevicesTestGroupAction = LinkRootViewState::GroupAction;

// Every call draws a fresh random id, so two devices made with the same name are still different
// devices. A test that needs the same device twice must copy the value it already holds, and the
// public key stays empty.
PairingDevice linkDevicesTestDevice(std::string name, PairingDevice::Kind kind) {
    return PairingDevice{.id = UUID::random(), .name = std::move(name), .kind = kind, .publicKey = {}};
}

// The member order is kept as given. Each call also makes a new group id, so two inputs with equal
// members still carry different groups.
VerifiedDeviceGroup linkDevicesTestGroup(std::vector<PairingDevice> members) {
    VerifiedDeviceGroup group;
    group.id = UUID::random();
    group.members = std::move(members);
    return group;
}

/// This computer and the devices paired with it, in group order.
struct LinkDevicesTestDevices {
    // The ids are drawn when the struct is built. GoogleTest builds a new fixture for each test,
    // so they hold for one test and can be compared between successive inputs.
    PairingDevice mac = linkDevicesTestDevice("Studio Computer", PairingDevice::Kind::mac);
    PairingDevice phone = linkDevicesTestDevice("Tolvane\u2019s Phone", PairingDevice::Kind::iPhone);
    PairingDevice tablet = linkDevicesTestDevice("Kitchen Tablet", PairingDevice::Kind::iPad);
    PairingDevice laptop = linkDevicesTestDevice("Travel Laptop", PairingDevice::Kind::mac);

    // Copies a prefix of the fixed order, so this computer comes first in each group that is not
    // empty: first(3) gives mac, phone and tablet. `count` must not exceed 4, because the end
    // iterator is not checked.
    std::vector<PairingDevice> first(std::size_t count) const {
        const std::vector<PairingDevice> all{mac, phone, tablet, laptop};
        return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
    }
};

// Reads the words from each row's label and not from its device, so a comparison covers both the
// order of the rows and what they show.
std::vector<std::string> linkDevicesRowNames(const LinkDevicesCard& card) {
    std::vector<std::string> names;
    for (const auto* row : card.deviceList().rows()) names.push_back(row->nameLabel().text().toStdString());
    return names;
}

// Members are destroyed in reverse order, so the model goes before the bench that made it. Cards
// are locals of the test body and are gone before any of these, which the references they take to
// `state` and the model rely on.
class LinkDevicesCardTest : public ::testing::Test {
protected:
    /// Lays the card out at `width` with the height it asks for, shown.
    static void fit(LinkDevicesCard& card, int width = 520) { testing::fitLinkCard(card, width); }

    /// A card drawn from `shown` (and then from whatever the test sets in
    /// `inputs`) over the live model with the two-device fixture group.
    std::unique_ptr<LinkDevicesCard> cardShowing(LinkDevicesCardInputs shown,
                                                 QWidget* persistentAccessSection = nullptr) {
        // Made on first use and then kept, so a test that loops over cases draws each new card
        // over the same model. A test can also set `model` itself beforehand.
        if (!model) model = bench.makeWithGroup();
        // The inputs must be set before the card is constructed, or its first pass would read the
        // previous case's values. The lambda reads them through the fixture, which lets a later
        // inputs.set() redraw a card that already exists.
        inputs.set(std::move(shown));
        // The first pass runs as the card is made.
        return std::make_unique<LinkDevicesCard>(*model, state, persistentAccessSection,
                                                 [this] { return inputs.get(); });
    }

    testing::LinkApplicationBench bench;
    LinkRootViewState state;
    std::shared_ptr<LinkApplicationModel> model;
    runtime::Observed<LinkDevicesCardInputs> inputs;
    LinkDevicesTestDevices devices;
};

TEST_F(LinkDevicesCardTest, AGroupListsItsOtherDevicesInGroupOrder) {
    struct Case {
        const char* name;
        std::size_t members;
        bool localKnown;
        std::vector<std::string> rows;
    };
    // The last two cases leave this computer's id unset. With two members nothing can be left out,
    // so both are listed, but a single member still gives no rows because the group is too small
    // to list.
    const Case cases[] = {
        {"one member, this computer", 1, true, {}},
        {"two members", 2, true, {"Tolvane\u2019s Phone"}},
        {"three members", 3, true, {"Tolvane\u2019s Phone", "Kitchen Tablet"}},
        {"two members, own id unknown", 2, false, {"Studio Computer", "Tolvane\u2019s Phone"}},
        {"one member, own id unknown", 1, false, {}},
    };
    for (const auto& [name, members, localKnown, rows] : cases) {
        SCOPED_TRACE(name);
        auto card = cardShowing({.group = linkDevicesTestGroup(devices.first(members)),
                                 .localDeviceID = localKnown ? std::optional(devices.mac.id) : std::nullopt,
                                 .addDeviceEnabled = true});
        fit(*card);
        // The switch between list and offer depends on the size of the group and not on the number
        // of rows: two members list one row when the own id is known and two when it is not.
        const bool lists = members >= 2;
        EXPECT_EQ(linkDevicesRowNames(*card), rows);
        EXPECT_EQ(card->header().isHidden(), !lists);
        EXPECT_EQ(card->deviceList().isHidden(), !lists);
        EXPECT_EQ(card->offer().isHidden(), lists);
        EXPECT_EQ(card->card().header().text(), linkText(lists ? "devices.thisMac" : "devices.startTitle"));
        // A group of this computer alone still offers to leave it.
        EXPECT_FALSE(card->offer().row().options->isHidden());
        EXPECT_TRUE(card->problemRow().isHidden());
        if (members == 3 && localKnown) testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesThreeMembers");
        if (members == 1 && localKnown) testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesAlone");
    }
}

TEST_F(LinkDevicesCardTest, WithoutAGroupTheOfferHasNoOptionsMenu) {
    // With `group` left unset the card has neither members nor a group to leave, which is what
    // separates this offer from the one for a group of one.
    auto card = cardShowing({.addDeviceEnabled = true});
    fit(*card);
    EXPECT_FALSE(card->offer().isHidden());
    EXPECT_TRUE(card->offer().row().options->isHidden());
    // The offer holds two sets of controls, one for each layout. The set that is not on show is
    // checked as well, since a resize could bring it up.
    EXPECT_TRUE(card->offer().column().options->isHidden());
    EXPECT_EQ(card->offer().detail().text(), linkText("devices.emptyDetail"));
    EXPECT_TRUE(card->offer().progressRow().isHidden());
    EXPECT_TRUE(card->persistentAccessBlock().isHidden());
    EXPECT_TRUE(card->deviceList().rows().empty());
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesNoGroup");
}

TEST_F(LinkDevicesCardTest, ARowShowsItsKindAndKeepsItsPlaceWhileOthersComeAndGo) {
    auto card = cardShowing({.group = linkDevicesTestGroup(devices.first(2)), .localDeviceID = devices.mac.id});
    ASSERT_EQ(card->deviceList().rows().size(), 1u);
    // Kept to compare widget identity later: an update that rebuilt the list would show the same
    // words but lose this pointer.
    auto* phoneRow = card->deviceList().rows().front();

    // Two members become four while the card exists. This computer is left out, so one row becomes
    // three, and the change reaches the widgets only once events are processed, hence the wait.
    inputs.set({.group = linkDevicesTestGroup(devices.first(4)), .localDeviceID = devices.mac.id});
    ASSERT_TRUE(testing::processEventsUntil([&] { return card->deviceList().rows().size() == 3; }));
    EXPECT_EQ(card->deviceList().rows().front(), phoneRow);
    fit(*card);
    const auto& rows = card->deviceList().rows();
    // The rows stack in group order without overlapping. Geometry means something only after the
    // card has been laid out again with its new rows, so fit() comes first.
    EXPECT_LT(rows[0]->geometry().bottom(), rows[1]->geometry().top());
    EXPECT_LT(rows[1]->geometry().bottom(), rows[2]->geometry().top());
    struct Shown {
        std::string_view symbol;
        QString accessibleName;
    };
    // One entry for each row, in row order; the wait above guarantees three rows, so the index
    // below stays in range. The symbol follows the device's kind, and the accessible name carries
    // the device's name so that the otherwise equal menu buttons can be told apart.
    const Shown expected[] = {{"iphone", linkText("devices.actions", {devices.phone.name})},
                              {"ipad", linkText("devices.actions", {devices.tablet.name})},
                              {"laptopcomputer", linkText("devices.actions", {devices.laptop.name})}};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(rows[index]->icon().subject().symbolName(), expected[index].symbol);
        EXPECT_FALSE(rows[index]->icon().subject().pictureName());
        EXPECT_EQ(rows[index]->icon().tint(), VantelyTheme::accent());
        EXPECT_EQ(rows[index]->icon().iconSize(), 32);
        EXPECT_EQ(rows[index]->menuButton().accessibleName(), expected[index].accessibleName);
    }
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesFourMembers");

    // The phone leaves: the tablet's row stays the same widget.
    auto* tabletRow = rows[1];
    // The tablet moves from index 1 to index 0 and the laptop from 2 to 1. Its pointer was taken
    // before this update, so finding it at the front proves the row was moved and not rebuilt.
    inputs.set({.group = linkDevicesTestGroup({devices.mac, devices.tablet, devices.laptop}),
                .localDeviceID = devices.mac.id});
    ASSERT_TRUE(testing::processEventsUntil([&] { return card->deviceList().rows().size() == 2; }));
    EXPECT_EQ(card->deviceList().rows().front(), tabletRow);
    EXPECT_EQ(linkDevicesRowNames(*card), (std::vector<std::string>{"Kitchen Tablet", "Travel Laptop"}));
}

TEST_F(LinkDevicesCardTest, ThePersistentAccessSectionLeadsWhenItMatters) {
    struct Case {
        const char* name;
        std::size_t members;
        bool enabled;
        bool shown;
    };
    // The section shows when access is enabled or when the group has at least two members. "Alone,
    // off" meets neither condition, while "two members, off" shows because of the group alone.
    const Case cases[] = {{"no group, enabled", 0, true, true},
                          {"no group, off", 0, false, false},
                          {"alone, off", 1, false, false},
                          {"two members, off", 2, false, true},
                          {"two members, enabled", 2, true, true}};
    for (const auto& [name, members, enabled, shown] : cases) {
        SCOPED_TRACE(name);
        // Created without a parent, because the card takes it into its own widget tree, also when
        // the block is hidden. Qt then deletes it with the card, so the test must not delete it.
        auto* section = new QLabel("Persistent access");
        auto group = members == 0 ? std::nullopt : std::optional(linkDevicesTestGroup(devices.first(members)));
        auto card = cardShowing(
            {.group = std::move(group), .localDeviceID = devices.mac.id, .persistentAccessEnabled = enabled}, section);
        fit(*card);
        EXPECT_TRUE(card->isAncestorOf(section));
        EXPECT_EQ(card->persistentAccessBlock().isHidden(), !shown);
        // A hidden block is given no place in the layout, so its geometry could not be compared
        // with what follows.
        if (!shown) continue;
        // What follows the section depends on the group: the header above the list from two
        // members on, otherwise the offer. The cast gives both branches a common pointer type.
        const auto* next = members >= 2 ? static_cast<QWidget*>(&card->header()) : &card->offer();
        EXPECT_LT(card->persistentAccessBlock().geometry().bottom(), next->geometry().top());
        // The block must be more than 8 pixels taller than the section itself, which shows that it
        // holds more than the section alone.
        EXPECT_GT(card->persistentAccessBlock().height(), section->height() + 8);
        if (members == 0) testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesPersistentAccessNoGroup");
    }
}

TEST_F(LinkDevicesCardTest, WithoutASectionNoDividerStandsAlone) {
    // The same inputs as the case "two members, enabled" in the test above, where the block shows.
    // Only the section is missing here, and that is enough to hide the block.
    auto card = cardShowing({.group = linkDevicesTestGroup(devices.first(2)),
                             .localDeviceID = devices.mac.id,
                             .persistentAccessEnabled = true});
    EXPECT_TRUE(card->persistentAccessBlock().isHidden());
}

TEST_F(LinkDevicesCardTest, TheProblemRowNamesAConflictApart) {
    struct Case {
        std::optional<PairingError> problem;
        std::optional<std::string_view> key;
    };
    // Only a conflict has words of its own. Two different other errors are listed to show that
    // they share the general text, and no error at all means no row.
    const Case cases[] = {{std::nullopt, std::nullopt},
                          {PairingError::conflict, "group.conflict"},
                          {PairingError::unavailable, "group.actionError"},
                          {PairingError::invalidLink, "group.actionError"}};
    for (const auto& [problem, key] : cases) {
        SCOPED_TRACE(key.value_or("none"));
        auto card = cardShowing({.group = linkDevicesTestGroup(devices.first(2)),
                                 .localDeviceID = devices.mac.id,
                                 .deviceProblem = problem});
        // An empty `key` stands for "no row expected", so the row must be hidden exactly when the
        // key is missing.
        EXPECT_TRUE(testing::processEventsUntil([&] { return card->problemRow().isHidden() == !key; }));
        if (!key) continue;
        EXPECT_EQ(card->problemRow().text(), linkText(*key));
        EXPECT_EQ(card->problemRow().symbolName(), "exclamationmark.circle");
        fit(*card);
        EXPECT_LT(card->deviceList().geometry().bottom(), card->problemRow().geometry().top());
        if (problem == PairingError::conflict) testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesConflict");
    }
}

TEST_F(LinkDevicesCardTest, TheOfferTurnsFromARowIntoAColumnInANarrowCard) {
    auto card = cardShowing(
        {.group = linkDevicesTestGroup({devices.mac}), .localDeviceID = devices.mac.id, .addDeviceEnabled = true});
    // One card is laid out at two widths, so the test also covers the change from one layout to
    // the other and not just two separate first layouts.
    fit(*card, 620);
    auto& offer = card->offer();
    ASSERT_EQ(offer.fitting().currentIndex(), 0);
    const auto& row = offer.shownControls();
    // Compares the addresses of the `add` members and not the buttons they point to, which proves
    // that shownControls() refers to the offer's own row set and not to a copy of it.
    EXPECT_EQ(&row.add, &offer.row().add);
    EXPECT_EQ(row.add->geometry().center().y(), row.join->geometry().center().y());
    EXPECT_LT(row.add->geometry().right(), row.join->geometry().left());
    // QRect::right() is left + width - 1, so the extra 1 is needed to get the real gap. A button
    // at 0 with a width of 100 has its right edge at 99; with the next one at 112 the gap is 112 -
    // 99 - 1 = 12.
    EXPECT_EQ(row.join->geometry().left() - row.add->geometry().right() - 1, 12);
    EXPECT_TRUE(row.add->isVisible());
    // isVisible() needs shown ancestors too, so this tells the two sets apart only because fit()
    // has shown the card.
    EXPECT_FALSE(offer.column().add->isVisible());
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesOfferRow");

    fit(*card, 250);
    // Index 0 of the fitting layout is the row and index 1 the column. The assertion stops the
    // test here if the card did not switch, since the checks below are about the column.
    ASSERT_EQ(offer.fitting().currentIndex(), 1);
    const auto& column = offer.shownControls();
    EXPECT_EQ(&column.add, &offer.column().add);
    EXPECT_EQ(column.add->geometry().left(), column.join->geometry().left());
    EXPECT_EQ(column.join->geometry().left(), column.options->geometry().left());
    // bottom() is inclusive like right(), so the same correction by 1 applies to the vertical gap.
    EXPECT_EQ(column.join->geometry().top() - column.add->geometry().bottom() - 1, 12);
    EXPECT_TRUE(column.add->isVisible());
    EXPECT_FALSE(offer.row().add->isVisible());
    // Nothing is cut at the card's inner edge.
    EXPECT_LE(offer.mapTo(card.get(), offer.rect().bottomRight()).x(), card->width() - LinkCard::padding);
    // Taller than two lines of its font: the text wraps in the narrow card instead of being cut or
    // widening the offer.
    EXPECT_GT(offer.detail().height(), offer.detail().fontMetrics().height() * 2);
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "DevicesOfferColumn");
}

TEST_F(LinkDevicesCardTest, APreviewDisablesTheMenusAndTheJoinAction) {
    // A preview with the two-device group, then one without any group.
    auto grouped = bench.makePreview(SetupPreview::ready);
    // Without the inputs function the card takes its state from the model itself, so this covers
    // the path that the tests using cardShowing() bypass.
    LinkDevicesCard list(*grouped, state, nullptr);
    fit(list);
    ASSERT_EQ(list.deviceList().rows().size(), 1u);
    EXPECT_FALSE(list.deviceList().rows().front()->menuButton().isEnabled());
    EXPECT_FALSE(list.header().optionsMenu().isEnabled());
    // Compared with the shared rule first and then pinned to false below, so the test fails both
    // when the card departs from the rule and when the rule changes for previews.
    EXPECT_EQ(list.header().addButton().isEnabled(),
              LinkStatusPresentation::isPrimaryActionEnabled(LinkPrimaryAction::addDevice, *grouped));
    EXPECT_FALSE(list.header().addButton().isEnabled());
    testing::saveScreenshot(list, "VantelyLinkUI/cards", "DevicesPreview");

    // Takes over the snapshot of the grouped preview, so the setup state is the same and the card
    // differs by showing the offer instead of the list.
    auto alone = LinkApplicationModel::preview(grouped->snapshot(), PersistentAccessPresentation::available, nullptr,
                                               bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
    LinkDevicesCard offer(*alone, state, nullptr);
    fit(offer);
    // Both layouts are checked whichever one fits the current width, because each has its own
    // buttons that must be disabled separately.
    for (const auto* controls : {&offer.offer().row(), &offer.offer().column()}) {
        EXPECT_FALSE(controls->join->isEnabled());
        EXPECT_FALSE(controls->add->isEnabled());
        EXPECT_TRUE(controls->options->isHidden());
    }
}

TEST_F(LinkDevicesCardTest, TheAddActionFollowsTheSetupStatus) {
    struct Case {
        const char* name;
        std::shared_ptr<LinkApplicationModel> model;
    };
    // The cases pair a preview with two live models, so they cover the add button in the header as
    // well as the one in the offer. The name `model` in the loop hides the fixture's member, which
    // this test leaves unset.
    const Case cases[] = {
        {"preview", bench.makePreview(SetupPreview::ready)},
        {"live with a group", bench.makeWithGroup()},
        {"live without a group", bench.make(bench.services(DevicePairingModel::create(
                                     nullptr, bench.desktop.platform(bench.clock.clock()), bench.clock.clock())))},
    };
    int enabled = 0;
    for (const auto& [name, model] : cases) {
        SCOPED_TRACE(name);
        LinkDevicesCard card(*model, state, nullptr);
        fit(card);
        const bool expected = LinkStatusPresentation::isPrimaryActionEnabled(LinkPrimaryAction::addDevice, *model);
        enabled += expected;
        // The add action has a button in the header and one in each offer layout. This picks the
        // one the user can see: the header's when devices are listed, otherwise that of the layout
        // on show.
        auto* add = card.offer().isHidden() ? &card.header().addButton() : card.offer().shownControls().add;
        EXPECT_EQ(add->isEnabled(), expected);
        EXPECT_EQ(add->text(), linkText("pair.add"));
        EXPECT_FALSE(add->icon().isNull());
        // The button is prominent only in the offer, where adding a device is the main thing to
        // do; beside a list it is merely bordered.
        EXPECT_EQ(linkButtonStyle(*add),
                  card.offer().isHidden() ? LinkButtonStyle::bordered : LinkButtonStyle::borderedProminent);
    }
    // Guards against a rule that gives one answer for everything, which the comparison in the loop
    // would accept. The preview adds 0 and the two live models 1 each.
    EXPECT_EQ(enabled, 2);
}

TEST_F(LinkDevicesCardTest, AddingADeviceOpensThePairingSheet) {
    model = bench.makeWithGroup();
    LinkDevicesCard card(*model, state, nullptr);
    fit(card);
    ASSERT_TRUE(card.header().addButton().isEnabled());
    card.header().addButton().click();
    // The click only starts the task; the model's main loop runs it.
    EXPECT_FALSE(model->pairing().isPresented());
    // Each attempt runs the bench's loop before looking, because waiting on Qt events alone would
    // not carry the started task forward.
    EXPECT_TRUE(testing::eventually([&] {
        bench.settle();
        return model->pairing().isPresented();
    }));
    // Opening the sheet asks for the identity exactly once; a second call would mean that one
    // click had started the work twice.
    EXPECT_EQ(bench.script->count("identity"), 1);
}

TEST_F(LinkDevicesCardTest, TheProgressRowShowsWhileThisComputerIsPrepared) {
    // The gate must exist before the click, or the identity step would finish at once and the
    // state in between could not be seen.
    bench.script->identityGate.emplace();
    model = bench.make(bench.services(
        DevicePairingModel::create(nullptr, bench.desktop.platform(bench.clock.clock()), bench.clock.clock())));
    LinkDevicesCard card(*model, state, nullptr);
    fit(card);
    auto& offer = card.offer();
    EXPECT_TRUE(offer.progressRow().isHidden());
    ASSERT_TRUE(offer.shownControls().join->isEnabled());

    offer.shownControls().add->click();
    bench.settle();
    // The task is now held at the identity gate, so the preparing state stays until the test
    // resumes it and the checks below do not depend on timing.
    ASSERT_TRUE(model->isPreparingMac());
    EXPECT_TRUE(testing::processEventsUntil([&] { return !offer.progressRow().isHidden(); }));
    EXPECT_FALSE(offer.row().join->isEnabled());
    EXPECT_FALSE(offer.row().add->isEnabled());
    // The progress row adds height, so the card is laid out again before the picture is taken.
    fit(card);
    testing::saveScreenshot(card, "VantelyLinkUI/cards", "DevicesPreparing");

    bench.script->identityGate->resume();
    EXPECT_TRUE(testing::eventually([&] {
        bench.settle();
        return !model->isPreparingMac();
    }));
    // The model finishes first and the card follows when events are processed, so the two are
    // awaited one after the other.
    EXPECT_TRUE(testing::processEventsUntil([&] { return offer.progressRow().isHidden(); }));
    EXPECT_TRUE(offer.row().join->isEnabled());
}

TEST_F(LinkDevicesCardTest, AGroupChangeShowsProgressAndDisablesTheWholeCard) {
    auto card = cardShowing(
        {.group = linkDevicesTestGroup({devices.mac}), .localDeviceID = devices.mac.id, .isManaging = true});
    fit(*card);
    EXPECT_FALSE(card->offer().progressRow().isHidden());
    // Disabling the inner card is enough for everything in it, since a Qt widget reports itself
    // disabled while any ancestor is.
    EXPECT_FALSE(card->card().isEnabled());
    EXPECT_FALSE(card->offer().row().add->isEnabled());

    // The change ends and another device has joined.
    inputs.set({.group = linkDevicesTestGroup(devices.first(2)), .localDeviceID = devices.mac.id});
    EXPECT_TRUE(testing::processEventsUntil([&] { return card->card().isEnabled(); }));
    EXPECT_FALSE(card->header().isHidden());
    EXPECT_TRUE(card->offer().isHidden());
}

TEST_F(LinkDevicesCardTest, RemovingLeavingAndDissolvingOnlyAskForAConfirmation) {
    model = bench.makeWithGroup();
    LinkDevicesCard card(*model, state, nullptr);
    fit(card);
    // A copy taken before any menu item is used, so that the comparison at the end can show the
    // group was left untouched.
    const auto group = model->pairing().group();
    ASSERT_TRUE(group);
    ASSERT_EQ(card.deviceList().rows().size(), 1u);
    auto& row = *card.deviceList().rows().front();
    ASSERT_TRUE(row.menuButton().isEnabled());

    // The menu items are found by object name, which is the same string as their text key.
    // Renaming one without the other breaks this lookup.
    auto* remove = row.menuButton().menu()->findChild<QAction*>("pair.remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), linkText("pair.remove"));
    remove->trigger();
    // The item only records the row's device in the shared view state. Nothing is removed here;
    // acting on the request is left to whoever reads that state.
    EXPECT_EQ(state.pendingRemoval.get(), row.device());
    EXPECT_EQ(row.device().name, "iPhone");

    struct Case {
        const char* key;
        LinkDevicesTestGroupAction action;
    };
    // Both items write to the same pending value, so the second one replaces the first and each is
    // checked right after its trigger.
    for (const auto& [key, action] : {Case{"group.leave", LinkDevicesTestGroupAction::leave},
                                      Case{"group.dissolve", LinkDevicesTestGroupAction::dissolve}}) {
        SCOPED_TRACE(key);
        auto* item = card.header().optionsMenu().menu()->findChild<QAction*>(key);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(), linkText(key));
        item->trigger();
        EXPECT_EQ(state.pendingGroupAction.get(), action);
    }
    // Runs any work the items might have started, so the unchanged group below is a real result
    // and not just one read too early.
    bench.settle();
    EXPECT_EQ(model->pairing().group(), group);
    EXPECT_FALSE(model->pairing().isManaging());
    EXPECT_FALSE(model->pairing().isPresented());
}

TEST_F(LinkDevicesCardTest, JoiningOpensTheSheetAsClaimant) {
    model = bench.make(bench.services(
        DevicePairingModel::create(nullptr, bench.desktop.platform(bench.clock.clock()), bench.clock.clock())));
    LinkDevicesCard card(*model, state, nullptr);
    fit(card);
    auto* join = card.offer().shownControls().join;
    EXPECT_EQ(join->text(), linkText("group.joinAction"));
    EXPECT_EQ(linkButtonStyle(*join), LinkButtonStyle::bordered);
    // The sheet is open as soon as click() returns, with no loop to run, unlike adding a device,
    // which first has to prepare this computer in a task.
    join->click();
    EXPECT_TRUE(model->pairing().isPresented());
    EXPECT_TRUE(model->pairing().isJoining());
}

TEST_F(LinkDevicesCardTest, CardMenusAreBorderlessInstantAndRed) {
    model = bench.makeWithGroup();
    LinkDevicesCard card(*model, state, nullptr);
    fit(card);
    auto& options = card.header().optionsMenu();
    // The menu of the group and that of a single row must look and act alike, so both go through
    // the same checks.
    for (auto* menu : {&options, &card.deviceList().rows().front()->menuButton()}) {
        EXPECT_EQ(menu->popupMode(), QToolButton::InstantPopup);
        EXPECT_TRUE(menu->autoRaise());
        EXPECT_EQ(menu->size(), QSize(24, 24));
        EXPECT_FALSE(menu->icon().isNull());
    }
    EXPECT_EQ(options.accessibleName(), linkText("group.options"));

    auto* items = options.menu();
    // The menu has never been opened, so it has neither its final style nor its size. Both must be
    // settled before grab(), or the picture could not be relied on to show the items as drawn.
    items->ensurePolished();
    items->adjustSize();
    const auto picture = items->grab().toImage();
    const auto red = linkDestructiveColour();
    int redPixels = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // Adds 1 for each clearly red pixel: (200, 40, 40) counts, while a grey such as (160,
            // 160, 160) fails on green and blue. Bounds instead of an exact colour leave room for
            // the blended edges of the glyphs.
            redPixels += pixel.red() > 150 && pixel.green() < 90 && pixel.blue() < 90;
        }
    EXPECT_GT(redPixels, 20) << "the items' titles are drawn in " << red.name().toStdString();
    testing::saveScreenshot(picture, "VantelyLinkUI/cards", "DevicesGroupOptionsMenu");
}

TEST_F(LinkDevicesCardTest, ScreenshotsInEveryLook) {
    for (const auto& look : testing::componentLooks) {
        SCOPED_TRACE(look.name);
        // Declared before the cards, so each card is destroyed while its look is still in force.
        testing::ScopedComponentLook scoped(look);
        // One member gives the offer and three give the list. The problem and the persistent
        // access section are switched on in both, so the pictures include these optional blocks
        // too.
        for (const std::size_t members : {std::size_t{1}, std::size_t{3}}) {
            auto card = cardShowing({.group = linkDevicesTestGroup(devices.first(members)),
                                     .localDeviceID = devices.mac.id,
                                     .deviceProblem = PairingError::unavailable,
                                     .persistentAccessEnabled = true,
                                     .addDeviceEnabled = true},
                                    new QLabel("Persistent access"));
            fit(*card);
            // Paints the look's window colour behind the card, which would otherwise leave the
            // background of the picture to its surroundings.
            card->setAutoFillBackground(true);
            testing::saveScreenshot(*card, "VantelyLinkUI/cards",
                                    std::string(members == 1 ? "DevicesOffer-" : "DevicesList-") + look.name);
        }
    }
}

}  // namespace
}  // namespace vantely
