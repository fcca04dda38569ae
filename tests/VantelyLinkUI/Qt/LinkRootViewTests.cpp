// The root window over the application model: the sidebar's rows and its
// selection, the sizes of the window and its columns, which cards each
// destination shows, the header's notices, and the reactions to a loaded
// benchmark link and to the application becoming active.

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSplitter>

#include <memory>
#include <string>
#include <vector>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingView.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCard.hpp"
#include "VantelyLinkUI/Qt/LinkNativeCard.hpp"
#include "VantelyLinkUI/Qt/LinkNetworkTestsSheet.hpp"
#include "VantelyLinkUI/Qt/LinkRootDestinationContent.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetail.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetailParts.hpp"
#include "VantelyLinkUI/Qt/LinkRootSheets.hpp"
#include "VantelyLinkUI/Qt/LinkRootSidebar.hpp"
#include "VantelyLinkUI/Qt/LinkRootView.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsAdvanced.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsDiagnostics.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsUpdates.hpp"
#include "VantelyLinkUI/Qt/LinkSetupCard.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "tests/VantelyLinkUI/Qt/LinkRootViewTesting.hpp"

namespace vantely {
namespace {

using testing::linkRootUntil;

/// The cards a destination shows, by name, in the column's order.
using LinkRootShownCards = std::vector<std::string>;

// isHidden() reports the card's own state, so a card scrolled out of sight still counts, as does
// one whose window is not on screen. The names come out in the order of this table and not by
// position in the layout, so an expected list must use the same order to compare equal.
LinkRootShownCards linkRootShownCards(const LinkRootDestinationContent& content) {
    const std::pair<const char*, const QWidget*> cards[] = {
        {"setup", &content.setupCard()},
        {"persistent", &content.persistentAccessCard()},
        {"devices", &content.devicesCard()},
        {"temporary", &content.temporaryCard()},
        {"updates", &content.updatesCard()},
        {"native", &content.nativeCard()},
        {"diagnostics", &content.diagnosticsCard()},
        {"advanced", &content.advancedCard()},
    };
    LinkRootShownCards shown;
    for (const auto& [name, card] : cards)
        if (!card->isHidden()) shown.emplace_back(name);
    return shown;
}

// Holds the bench, the model and the view for one test. The view is built on a reference to the
// model, so whatever replaces or frees the model has to drop the view first; show() and TearDown()
// both keep that order.
class LinkRootViewTest : public ::testing::Test {
protected:
    // Member destruction would free these two in the same order, but a derived fixture's members
    // die before the members here. Releasing the view and the model now lets such a fixture keep
    // its own service alive until they are gone.
    void TearDown() override {
        view.reset();
        model.reset();
    }

    /// The view over `made`, shown at the window's default size.
    void show(std::shared_ptr<LinkApplicationModel> made, QSize size = {1000, 790}) {
        // Assigning the model below may free the previous one, and the old view still refers to
        // it, so the view goes first. References a test took from the old view end here too.
        view.reset();
        model = std::move(made);
        view = std::make_unique<LinkRootView>(*model);
        view->resize(size);
        view->show();
        // Runs the events that showing and resizing posted, so that a test reads widths and texts
        // after the layout has been applied.
        testing::processPendingEvents();
    }

    std::shared_ptr<LinkApplicationModel> preview(
        SetupPreview setup, PersistentAccessPresentation worker = PersistentAccessPresentation::available) {
        return bench.makePreview(setup, worker);
    }

    /// A preview showing `snapshot`, with the ready two-device group.
    std::shared_ptr<LinkApplicationModel> previewShowing(LinkSnapshot snapshot) {
        return LinkApplicationModel::preview(std::move(snapshot), PersistentAccessPresentation::available,
                                             DevicePairingModel::previewWithGroup(),
                                             bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
    }

    // The snapshot names no identity and turns machine persistent access off. A case that needs an
    // identity sets it on the returned value before making the preview.
    static LinkSnapshot emptySnapshot() {
        return LinkSnapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
    }

    /// Selects `destination` as the sidebar's list does, then lets the view follow.
    void select(LinkDestination destination) {
        // The cast works because the enumerators are in the order of the rows: devices is row 0,
        // temporary row 1 and settings row 2. A new destination has to keep both orders alike.
        view->sidebar().list().setCurrentRow(static_cast<int>(destination));
        testing::processPendingEvents();
    }

    // Processes events before reading, so a change made just before the call has reached the
    // cards.
    LinkRootShownCards shown() {
        testing::processPendingEvents();
        return linkRootShownCards(view->detail().content());
    }

    QString title() const { return view->detail().header().title().text(); }

    testing::LinkApplicationBench bench;
    std::shared_ptr<LinkApplicationModel> model;
    std::unique_ptr<LinkRootView> view;
};

// Checks the rows against a fixed table of keys and symbols, by position. Reordering the sidebar
// therefore fails here, as a changed symbol does.
TEST_F(LinkRootViewTest, TheSidebarListsTheDestinationsWithTheirTitlesAndSymbols) {
    show(preview(SetupPreview::ready));
    const auto& list = view->sidebar().list();
    struct Row {
        const char* titleKey;
        const char* symbol;
    };
    const Row rows[] = {
        {"nav.devices", "laptopcomputer.and.ipad"}, {"nav.temporary", "link"}, {"nav.settings", "gearshape"}};
    // This has to stop the test on failure, because the loop runs to the list's count and indexes
    // the table with it. A fourth row would read past the end of the table.
    ASSERT_EQ(list.count(), 3);
    for (int index = 0; index < list.count(); ++index) {
        SCOPED_TRACE(rows[index].titleKey);
        const auto* item = list.item(index);
        EXPECT_EQ(item->text(), linkText(rows[index].titleKey));
        EXPECT_EQ(item->data(LinkRootSidebar::symbolRole).toString().toStdString(), rows[index].symbol);
        EXPECT_FALSE(item->icon().isNull());
    }
}

// The state's destination is optional. With none set, the detail falls back to the devices, in its
// title and accessible name as well as in its cards.
TEST_F(LinkRootViewTest, AFreshWindowShowsTheDevicesAndAClearedSelectionStillDoes) {
    show(preview(SetupPreview::ready));
    EXPECT_EQ(view->state().destination.get(), LinkDestination::devices);
    EXPECT_TRUE(view->sidebar().list().item(0)->isSelected());
    EXPECT_EQ(title(), linkText("nav.devices"));
    EXPECT_EQ(view->detail().accessibleName(), linkText("nav.devices"));
    EXPECT_EQ(shown(), LinkRootShownCards{"devices"});

    select(LinkDestination::settings);
    EXPECT_EQ(view->state().destination.get(), LinkDestination::settings);
    EXPECT_EQ(title(), linkText("nav.settings"));

    // Starts from the settings, so that a return to the devices title shows the fallback at work
    // and not a leftover from the start. The state itself becomes empty and is not set back to
    // devices.
    view->sidebar().list().clearSelection();
    testing::processPendingEvents();
    EXPECT_EQ(view->state().destination.get(), std::nullopt);
    EXPECT_EQ(title(), linkText("nav.devices"));
    EXPECT_EQ(view->detail().accessibleName(), linkText("nav.devices"));
    EXPECT_EQ(shown(), LinkRootShownCards{"devices"});

    // The state's destination selects its row.
    view->state().destination.set(LinkDestination::temporary);
    testing::processPendingEvents();
    // Guards the call to front() below, which is undefined on an empty list.
    ASSERT_EQ(view->sidebar().list().selectedItems().size(), 1);
    EXPECT_EQ(view->sidebar().list().selectedItems().front(), view->sidebar().list().item(1));
    EXPECT_EQ(title(), linkText("nav.temporary"));
}

// Uses two windows: the default size for the sidebar's starting width, then a wide one, where the
// detail column can reach its maximum.
TEST_F(LinkRootViewTest, TheWindowKeepsItsMinimumAndTheColumnItsWidthAndCorner) {
    show(preview(SetupPreview::ready));
    EXPECT_EQ(view->sidebar().width(), LinkRootSidebar::idealColumnWidth) << "the sidebar's ideal width at the start";
    show(preview(SetupPreview::ready), {1600, 900});
    // The minimum is checked both as the limit set on the widget and as the hint a surrounding
    // layout would read.
    EXPECT_EQ(view->minimumSize(), QSize(850, 650));
    EXPECT_EQ(view->minimumSizeHint(), QSize(850, 650));

    const auto& sidebar = view->sidebar();
    EXPECT_EQ(sidebar.minimumWidth(), 190);
    EXPECT_EQ(sidebar.maximumWidth(), 250);
    EXPECT_EQ(sidebar.sizeHint().width(), 215);
    EXPECT_GE(sidebar.width(), 190);
    EXPECT_LE(sidebar.width(), 250);
    EXPECT_FALSE(view->splitView().childrenCollapsible());

    for (const auto destination : allCases<LinkDestination>()) {
        SCOPED_TRACE(caseName(destination));
        select(destination);
        const auto& column = view->detail().column();
        // Mapped to the widget inside the scroll area and not to the window, so neither the
        // sidebar's width nor the scroll position changes the result.
        const auto corner = column.mapTo(view->detail().widget(), QPoint(0, 0));
        EXPECT_LE(column.width(), LinkRootDetail::maximumColumnWidth);
        EXPECT_EQ(column.width(), LinkRootDetail::maximumColumnWidth) << "a wide window gives the column all it takes";
        EXPECT_EQ(corner, QPoint(30, 30));
    }

    // Narrower than the column and its padding, the column takes what is left.
    view->resize(850, 650);
    testing::processPendingEvents();
    const auto& column = view->detail().column();
    // Measured from the viewport, which leaves out the frame and any scroll bar that takes up
    // room. With a viewport of 600 and a padding of 30, the column would be 600 - 2 * 30 = 540
    // wide.
    EXPECT_EQ(column.width(), view->detail().viewport()->width() - 2 * LinkRootDetail::padding);
}

// Runs a table of models and destinations against the exact list of cards. Comparing whole lists
// also catches a card that shows where it should not.
TEST_F(LinkRootViewTest, EachDestinationShowsItsCards) {
    struct Case {
        const char* name;
        // A function and not a finished model, so each model is made in its own turn of the loop
        // and not while the table is being built.
        std::function<std::shared_ptr<LinkApplicationModel>()> make;
        LinkDestination destination;
        LinkRootShownCards cards;
    };
    // Differs from the case without an identity in this one field, so the pair shows that the
    // temporary card of a preview does not depend on it.
    auto withIdentity = [this] {
        auto snapshot = emptySnapshot();
        snapshot.identity = bench.script->identity;
        return previewShowing(std::move(snapshot));
    };
    const Case cases[] = {
        {"a prepared preview", [this] { return preview(SetupPreview::ready); }, LinkDestination::devices, {"devices"}},
        {"a preview still preparing, persistent access off",
         [this] { return preview(SetupPreview::preparing, PersistentAccessPresentation::off); },
         LinkDestination::devices,
         {"setup"}},
        {"a preview still preparing, persistent access on",
         [this] { return preview(SetupPreview::preparing, PersistentAccessPresentation::available); },
         LinkDestination::devices,
         {"setup", "persistent"}},
        {"a live model before its identity",
         [this] { return bench.make(bench.services(DevicePairingModel::previewWithGroup())); },
         LinkDestination::temporary,
         {"setup"}},
        {"a preview without an identity",
         [this] { return previewShowing(emptySnapshot()); },
         LinkDestination::temporary,
         {"temporary"}},
        {"a preview with an identity", withIdentity, LinkDestination::temporary, {"temporary"}},
        {"the settings",
         [this] { return preview(SetupPreview::ready); },
         LinkDestination::settings,
         {"updates", "native", "diagnostics", "advanced"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = c.make();
        // The live model waits for its identity while the view shows it.
        bench.script->identityGate.emplace();
        // Showing the view starts the model, so the gate has to be in place by now. Otherwise a
        // live model could get its identity before the cards are read, and the setup card might
        // already have given way.
        show(made);
        select(c.destination);
        EXPECT_EQ(shown(), c.cards);
        // Ties the second card to the model's setting for the two preparing previews: {"setup"}
        // has size 1 and expects persistent access off, while {"setup", "persistent"} has size 2
        // and expects it on.
        if (c.destination == LinkDestination::devices && c.cards.front() == "setup") {
            EXPECT_EQ(model->persistentAccess().isEnabled(), c.cards.size() == 2);
        }
        // Lets a request that waits at the gate go on before the gate is removed, then drops the
        // view and settles the bench, so one case's pending work does not run into the next.
        bench.script->identityGate->resume();
        bench.script->identityGate.reset();
        view.reset();
        bench.settle();
    }
}

// A ready preview gives the title for this computer. The title that invites to start is covered by
// the test of a computer that has left its group, at the end.
TEST_F(LinkRootViewTest, TheDevicesCardIsTitledByWhetherAnotherDeviceIsPaired) {
    show(preview(SetupPreview::ready));
    EXPECT_EQ(view->detail().content().devicesCard().card().header().text(), linkText("devices.thisMac"));
    EXPECT_EQ(view->detail().content().persistentAccessCard().header().text(), linkText("persistent.title"));
}

// Uses a live model for the transport notice and a preview for the preview notice, since the first
// part also has to show that a live model carries no preview notice.
TEST_F(LinkRootViewTest, TheHeaderShowsThePreviewAndTheTransportTestNotices) {
    show(bench.make(bench.services(DevicePairingModel::previewWithGroup())));
    const auto& header = view->detail().header();
    EXPECT_TRUE(header.previewNotice().isHidden());
    EXPECT_TRUE(header.transportTestsNotice().isHidden());
    EXPECT_EQ(header.title().font().bold(), true);

    struct Case {
        TransportTestPolicy policy;
        bool notice;
    };
    // The notice is due as soon as one of the two direct transports is off. The row that allows
    // both comes last, so it also proves that the notice goes away again after having been shown.
    const Case cases[] = {
        {{.directTCP = false, .directUDP = true}, true},
        {{.directTCP = true, .directUDP = false}, true},
        {{.directTCP = false, .directUDP = false}, true},
        {{.directTCP = true, .directUDP = true}, false},
    };
    for (const auto& [policy, notice] : cases) {
        // The booleans become digits, so a failure traced as "01" is the policy with TCP off and
        // UDP on.
        SCOPED_TRACE(std::to_string(policy.directTCP) + std::to_string(policy.directUDP));
        model->transportTests().setPolicy(policy);
        testing::processPendingEvents();
        EXPECT_EQ(header.transportTestsNotice().isHidden(), !notice);
    }
    // The loop ends with the notice hidden, so these two checks also hold the notice to keeping
    // its text and symbol while it is out of sight.
    EXPECT_EQ(header.transportTestsNotice().text(), linkText("transportTests.active"));
    EXPECT_EQ(header.transportTestsNotice().symbolName(), "slider.horizontal.3");

    show(preview(SetupPreview::ready));
    // The call to show() replaced the view, so the earlier header reference no longer points to a
    // live widget and the header is fetched anew.
    const auto& previewHeader = view->detail().header();
    EXPECT_FALSE(previewHeader.previewNotice().isHidden());
    EXPECT_EQ(previewHeader.previewNotice().text(), linkText("preview.notice"));
    EXPECT_EQ(previewHeader.previewNotice().symbolName(), "eye");
}

TEST_F(LinkRootViewTest, TheStatusFooterFollowsTheSetupStatus) {
    show(preview(SetupPreview::ready));
    const auto& footer = view->sidebar().statusFooter();
    // The expected values come from a presentation over the same model. The test therefore checks
    // that the footer passes them on, not which wording belongs to which status.
    const LinkStatusPresentation status(*model);
    EXPECT_EQ(footer.text(), linkText(status.titleKey()));
    EXPECT_EQ(footer.symbolName(), status.symbolName());
    EXPECT_EQ(footer.textLabel().font().pointSizeF(), textStyleFont(VantelyTextStyle::caption).pointSizeF());
    EXPECT_EQ(footer.layout()->contentsMargins(), QMargins(16, 16, 16, 16));

    show(preview(SetupPreview::preparing));
    // A second presentation is needed because show() has replaced the model, and the footer is
    // read through the view again because the old one is gone.
    const LinkStatusPresentation preparing(*model);
    EXPECT_EQ(view->sidebar().statusFooter().text(), linkText(preparing.titleKey()));
    EXPECT_EQ(view->sidebar().statusFooter().symbolName(), preparing.symbolName());
}

// Covers the path from a loaded link to the open sheet: the model takes the link, and the view
// turns to the settings and sets the flag that the sheet follows.
TEST_F(LinkRootViewTest, ABenchmarkLinkTurnsToTheNetworkTestsAndASecondKeepsThemOpen) {
    show(bench.make(bench.services(DevicePairingModel::previewWithGroup())));
    const auto& sheet = view->sheets().networkTestsSheet();
    // Moves away from the settings' neighbours on purpose to a page that is neither the default
    // nor the target, so the turn to the settings below can only come from the link.
    select(LinkDestination::temporary);
    EXPECT_FALSE(sheet.isVisible()) << "no link was loaded after the view was made";

    model->benchmark().load("vantely-benchmark:open?link=one");
    ASSERT_TRUE(linkRootUntil(bench, [&] { return sheet.isVisible(); }));
    EXPECT_EQ(view->state().destination.get(), LinkDestination::settings);
    EXPECT_EQ(title(), linkText("nav.settings"));
    EXPECT_TRUE(view->state().showsNetworkTests.get());

    // The flag is already set when the second link arrives. The sheet must neither toggle shut nor
    // lose its flag.
    model->benchmark().load("vantely-benchmark:open?link=two");
    testing::processPendingEvents();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(view->state().showsNetworkTests.get());
}

// Each sheet is opened through its state and closed through the widget, which checks both
// directions of the binding.
TEST_F(LinkRootViewTest, ThePairingAndNetworkTestsSheetsFollowTheirStateAndClearItWhenClosed) {
    show(bench.make(bench.services(DevicePairingModel::previewWithGroup())));
    const auto& sheets = view->sheets();
    auto& pairing = sheets.pairingSheet();
    auto& networkTests = sheets.networkTestsSheet();
    EXPECT_FALSE(pairing.isVisible());
    EXPECT_FALSE(networkTests.isVisible());

    model->pairing().presentInvitation();
    ASSERT_TRUE(linkRootUntil(bench, [&] { return pairing.isVisible(); }));
    EXPECT_EQ(pairing.windowModality(), Qt::WindowModal);
    EXPECT_EQ(pairing.parentWidget(), view.get());
    // Rejecting clears the model's flag within the call, so that is checked at once. The wait
    // after it allows the widget to disappear later, when the loops have run.
    pairing.reject();
    EXPECT_FALSE(model->pairing().isPresented());
    ASSERT_TRUE(linkRootUntil(bench, [&] { return !pairing.isVisible(); }));

    view->state().showsNetworkTests.set(true);
    ASSERT_TRUE(linkRootUntil(bench, [&] { return networkTests.isVisible(); }));
    EXPECT_EQ(networkTests.windowModality(), Qt::WindowModal);
    // Closes by the window's close path where the pairing sheet above used reject(); the flag has
    // to be cleared here too.
    networkTests.close();
    EXPECT_FALSE(view->state().showsNetworkTests.get());
    ASSERT_TRUE(linkRootUntil(bench, [&] { return !networkTests.isVisible(); }));
}

// Builds the view by hand instead of through show(), because the state before the first showing
// has to be seen.
TEST_F(LinkRootViewTest, ShowingStartsTheModelEachTimeWhichMakesOnlyWhatIsMissing) {
    model = bench.make(bench.services(DevicePairingModel::previewWithGroup()));
    view = std::make_unique<LinkRootView>(*model);
    EXPECT_FALSE(model->snapshotTask()) << "nothing starts before the view is shown";
    view->show();
    EXPECT_TRUE(model->snapshotTask());
    ASSERT_TRUE(linkRootUntil(bench, [&] { return model->preparationTask().isFinished(); }));
    EXPECT_EQ(bench.script->count("identity"), 1);
    // Hiding and showing again starts the model a second time. The identity was loaded the first
    // time, so its count has to stay at 1 after everything has settled.
    view->hide();
    view->show();
    testing::linkRootSettle(bench);
    EXPECT_EQ(bench.script->count("identity"), 1);
}

// Adds a pairing service with a loop of its own, so a test can count group queries and leave a
// group for real instead of using the fixed preview group.
class LinkRootGroupTest : public LinkRootViewTest {
protected:
    // The base class releases the view and the model first, which ends their use of the service.
    // The wait then lets the coordinator finish before the service and its loop are destroyed.
    void TearDown() override {
        LinkRootViewTest::TearDown();
        EXPECT_TRUE(linkRootUntil(bench, [&] { return service.coordinatorIsIdle(); }));
    }

    // Declared before the service, which is constructed with it and must be destroyed before it.
    runtime::testing::TestLoop loop;
    testing::LinkRootPairingService service{loop};
};

TEST_F(LinkRootGroupTest, BecomingActiveChecksTheServerAndTheGroupAndOtherStatesDoNothing) {
    show(bench.make(bench.services(service.pairingModel(bench))));
    // Starting the model runs its own checks, so the test waits for the preparation and a first
    // inspection. Counts taken earlier would mix those with the effects of the activation.
    ASSERT_TRUE(linkRootUntil(
        bench, [&] { return model->preparationTask().isFinished() && bench.script->count("inspect") >= 1; }));
    testing::linkRootSettle(bench);
    // These are baselines. The later checks compare differences, so the test does not depend on
    // how many requests the start itself made.
    const auto readiness = bench.script->count("readiness");
    const auto inspections = bench.script->count("inspect");
    const auto groups = service.groupQueries();

    for (const auto state : {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended}) {
        // Emitting the signal by hand reaches its receivers without the platform changing the
        // application's state, so the test does not depend on which window has the focus.
        Q_EMIT qGuiApp->applicationStateChanged(state);
        testing::linkRootSettle(bench);
    }
    EXPECT_EQ(bench.script->count("readiness"), readiness);
    EXPECT_EQ(bench.script->count("inspect"), inspections);
    EXPECT_EQ(service.groupQueries(), groups);

    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // Waits for exactly one more of each request. With a baseline of 1 inspection, for example,
    // the condition holds at 2.
    EXPECT_TRUE(linkRootUntil(bench, [&] {
        return bench.script->count("readiness") == readiness + 1 && bench.script->count("inspect") == inspections + 1 &&
               service.groupQueries() == groups + 1;
    }));
    // Each activation runs its own refresh, even with the window already shown.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(linkRootUntil(bench, [&] {
        return bench.script->count("readiness") == readiness + 2 && service.groupQueries() == groups + 2;
    }));
}

// Having left a group differs from still preparing: pairing is not ready in either case, but here
// the devices card has to show instead of the setup card.
TEST_F(LinkRootGroupTest, AComputerThatJustLeftItsGroupShowsTheDevicesCardToStartAgain) {
    show(bench.make(bench.services(service.pairingModel(bench))));
    ASSERT_TRUE(linkRootUntil(bench, [&] { return model->preparationTask().isFinished(); }));
    bench.play([&]() -> runtime::asio::awaitable<void> { co_await model->pairing().leaveGroup(true); });
    // Fixes the cause first: the checks that follow mean something only in the unlinked state, so
    // the test stops if leaving ended in another one.
    ASSERT_TRUE(model->pairing().preparation().is<DevicePairingPreparation::Unlinked>());
    EXPECT_FALSE(model->isPairingReady());
    EXPECT_EQ(shown(), LinkRootShownCards{"devices"});
    EXPECT_EQ(view->detail().content().devicesCard().card().header().text(), linkText("devices.startTitle"));
}

}  // namespace
}  // namespace vantely
