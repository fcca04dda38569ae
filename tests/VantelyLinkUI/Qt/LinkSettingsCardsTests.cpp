/*
 * Exercises the updates, diagnostics and advanced cards and the network tests sheet as real
 * widgets over real models, with scripted services beneath them. A typical test brings a model
 * into a state, lets the model's loop and the Qt loop run in turn, and then reads the widgets'
 * visibility, texts and enabled state. Clicks go the other way, from a widget to the model or to
 * the shared view state. Widgets refer to their models, so a card has to be dropped before its
 * model is replaced or freed. Some states are also saved as pictures along the way.
 */
#include <gtest/gtest.h>

#include <QtGui/QFontInfo>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkNetworkTestsSheet.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsAdvanced.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsDiagnostics.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsUpdates.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/TransportTestSettingsView.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyLinkUI/LinkUpdateModelTesting.hpp"
#include "tests/VantelyLinkUI/NetworkBenchmarkModelTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

// The updates, diagnostics and advanced cards of the settings over real
// models on a main loop the test runs beside the Qt loop.

namespace vantely {
namespace {

namespace asio = runtime::asio;
namespace fs = std::filesystem;

/// A settings column's width; the card gets the height its content needs.
void fitSettingsCard(QWidget& card, int width = 460) {
    // Showing and processing events first lets the layout polish its widgets, so the size hints
    // below count the rows that are visible now.
    card.show();
    testing::processPendingEvents();
    // Wrapped text makes the height depend on the width, which sizeHint() alone can miss. With a
    // hint of 200 and a height of 240 for this width, the card gets 240. A widget without such a
    // dependency answers -1, and the hint wins.
    card.resize(width, std::max(card.sizeHint().height(), card.heightForWidth(width)));
    testing::processPendingEvents();
}

/// Fits the card again to what it shows now, and saves its picture.
void saveSettingsCard(QWidget& card, const std::string& name) {
    // Keeps the current width and recomputes the height, since rows may have appeared or gone
    // since the card was last fitted.
    fitSettingsCard(card, card.width());
    testing::saveScreenshot(card, "VantelyLinkUI/cards", name);
}

/// Runs the model's loop and the Qt loop until both are idle, so the cards'
/// render passes have seen every change.
void settleSettingsCards(const std::function<void()>& settleModels) {
    // Work on one loop can post work to the other, so a single pass is not enough. The number of
    // rounds is fixed; a longer chain of hand-overs than this would need more of them.
    for (int round = 0; round < 4; ++round) {
        settleModels();
        testing::processPendingEvents();
    }
}

// Updates.

class LinkUpdatesCardTests : public testing::LinkUpdateModelTest {
protected:
    void settleCard() {
        settleSettingsCards([this] { settle(); });
    }
    /// A card over the latest model, shown.
    LinkUpdatesCard& card(bool preview = false) {
        // The card is built on the current model by reference. A test that makes another model has
        // to reset the card first, as the table of statuses below does.
        card_ = std::make_unique<LinkUpdatesCard>(*model_, preview);
        fitSettingsCard(*card_);
        settleCard();
        return *card_;
    }
    // The card goes before the base fixture tears down, since it still refers to the model.
    void TearDown() override {
        card_.reset();
        LinkUpdateModelTest::TearDown();
    }

    std::unique_ptr<LinkUpdatesCard> card_;
};

// Drives the model into each status through the updater's delegate or its own methods, then builds
// a card and reads it. The ready status is the one without a line.
TEST_F(LinkUpdatesCardTests, OneStatusLineForEveryStatusButReady) {
    struct Case {
        const char* name;
        // The signing key the model is made with. Its length decides whether updates are
        // available: the table uses 32 for a working model and 3 for the unavailable one.
        std::string key;
        // Runs after the model has started and settled, and before the card exists, so the card
        // has to show a status it did not see arrive.
        std::function<void()> reach;
        std::optional<std::string> line;
    };
    const auto key = testing::updateSigningKeyOfLength(32);
    const std::vector<Case> cases = {
        {"ready", key, [] {}, std::nullopt},
        {"unavailable", testing::updateSigningKeyOfLength(3), [] {}, "updates.status.unavailable"},
        {"checking", key, [this] { model_->checkForUpdates(); }, "updates.status.checking"},
        {"downloading", key, [this] { script_->delegate->updaterWillDownloadUpdate(); }, "updates.status.downloading"},
        {"waiting", key, [this] { offerInstallOnQuit(); }, "updates.status.waiting"},
        {"waitingManual", key,
         [this] {
             // The order matters: automatic updates are off before the update is offered, so the
             // offer ends in the manual kind of waiting.
             model_->setAutomaticallyUpdates(false);
             offerInstallOnQuit();
         },
         "updates.status.waitingManual"},
        {"installing", key,
         [this] {
             // With an update already waiting, a check installs it instead of looking for another,
             // which is how this case gets from waiting to installing.
             offerInstallOnQuit();
             model_->checkForUpdates();
         },
         "updates.status.installing"},
        {"upToDate", key, [this] { script_->delegate->updaterDidNotFindUpdate(); }, "updates.status.upToDate"},
        {"failed", key, [this] { script_->delegate->updaterDidAbort(LinkUpdaterError{"network", 7}); },
         "updates.status.failed"},
    };
    for (const auto& [name, signingKey, reach, line] : cases) {
        SCOPED_TRACE(name);
        // Making the next model replaces the one the previous card refers to, so that card has to
        // be gone by then.
        card_.reset();
        // A busy connection keeps a waiting update from installing by itself.
        activities_ = {busy()};
        auto& model = makeModel(signingKey);
        model.start([this] { return activities_; }, refresh_);
        settle();
        reach();
        auto& shown = card();
        // Checks visibility in both directions: ready must hide the line, and the other statuses
        // must show it.
        EXPECT_EQ(shown.statusLine().isVisible(), line.has_value());
        if (line) {
            EXPECT_EQ(shown.statusLine().text(), linkText(*line));
        }
        // Converted to a string because comparing two character pointers would compare addresses.
        // Among these statuses, the unavailable one alone disables the toggle.
        EXPECT_EQ(shown.automaticToggle().isEnabled(), std::string(name) != "unavailable");
        EXPECT_EQ(shown.automaticToggle().text(), linkText("updates.automatic"));
        EXPECT_EQ(shown.card().header().symbolName(), "arrow.down.circle");
        // Three pictures cover the card without a line, with a waiting update to install by hand,
        // and with a failure.
        if (std::string(name) == "ready" || std::string(name) == "waitingManual" || std::string(name) == "failed")
            saveSettingsCard(shown, std::string("UpdatesCard-") + name);
    }
}

// Follows one button through its roles: a check, then an install while an update waits, then a
// disabled check again during the installation.
TEST_F(LinkUpdatesCardTests, AWaitingUpdateTurnsTheCheckIntoAnInstallThatIgnoresTheCheckFlags) {
    activities_ = {busy()};
    startedModel();
    auto& shown = card();
    EXPECT_EQ(shown.checkButton().text(), linkText("updates.check"));
    EXPECT_EQ(linkButtonStyle(shown.checkButton()), LinkButtonStyle::bordered);
    EXPECT_TRUE(shown.checkButton().isEnabled());
    EXPECT_FALSE(shown.manualInstallNote().isVisible());

    // Takes the updater's permission to check away first, so the button being enabled further down
    // can only come from the waiting update.
    script_->setCanCheck(false);
    settleCard();
    EXPECT_FALSE(shown.checkButton().isEnabled()) << "the updater cannot check now";

    offerInstallOnQuit();
    settleCard();
    EXPECT_EQ(shown.checkButton().text(), linkText("updates.install"));
    EXPECT_TRUE(shown.checkButton().isEnabled()) << "installing needs no check";
    EXPECT_TRUE(shown.manualInstallNote().isVisible());
    EXPECT_EQ(shown.manualInstallNote().text(), linkText("updates.manualDetail"));
    saveSettingsCard(shown, "UpdatesCard-InstallWaiting");

    // The same button now installs. The count of installs shows that the click went to the waiting
    // update and did not begin a check.
    shown.checkButton().click();
    settleCard();
    EXPECT_EQ(installs_, 1);
    EXPECT_EQ(model_->status(), LinkUpdateStatus::installing);
    EXPECT_EQ(shown.checkButton().text(), linkText("updates.check"));
    EXPECT_FALSE(shown.checkButton().isEnabled()) << "an installation is under way";
    EXPECT_FALSE(shown.manualInstallNote().isVisible());
}

TEST_F(LinkUpdatesCardTests, TheCheckButtonStartsTheUsersCheck) {
    startedModel();
    auto& shown = card();
    shown.checkButton().click();
    settleCard();
    // Counted by the scripted updater, which proves the click got past the model and did not just
    // change the text on the card.
    EXPECT_EQ(script_->userChecks, 1);
    EXPECT_TRUE(shown.statusLine().isVisible());
    EXPECT_EQ(shown.statusLine().text(), linkText("updates.status.checking"));
}

TEST_F(LinkUpdatesCardTests, TheVersionLineShowsOnlyWithAVersion) {
    startedModel();
    auto& shown = card();
    EXPECT_FALSE(shown.versionLine().isVisible());

    // Plays the updater's part by calling the delegate directly. The version comes from the item
    // passed here.
    script_->delegate->updaterFoundValidUpdate(LinkUpdateItem{"2.4.1"});
    settleCard();
    EXPECT_TRUE(shown.versionLine().isVisible());
    EXPECT_EQ(shown.versionLine().text(), linkText("updates.version", {std::string("2.4.1")}));
    // The comparison above builds its expectation from the same text and would also pass if that
    // text left its argument out. This one makes sure the version number can be read.
    EXPECT_TRUE(shown.versionLine().text().contains("2.4.1"));
    saveSettingsCard(shown, "UpdatesCard-Version");

    // Finding no update clears the version that the earlier find had left, so the line must not go
    // on showing it.
    script_->delegate->updaterDidNotFindUpdate();
    settleCard();
    EXPECT_FALSE(shown.versionLine().isVisible());
}

TEST_F(LinkUpdatesCardTests, TheToggleWritesTheSettingBothWays) {
    startedModel();
    auto& shown = card();
    EXPECT_TRUE(shown.automaticToggle().isChecked());
    shown.automaticToggle().click();
    // Read straight after the click, because the toggle writes through within the call, on to the
    // updater's own setting. The opposite direction below needs settling before the card shows it.
    EXPECT_FALSE(model_->automaticallyUpdates());
    EXPECT_FALSE(script_->automaticallyChecks);
    model_->setAutomaticallyUpdates(true);
    settleCard();
    EXPECT_TRUE(shown.automaticToggle().isChecked());
}

TEST_F(LinkUpdatesCardTests, APreviewDisablesTheToggleAndTheButton) {
    // Both the model and the card are told that they are a preview, and the model is not started.
    // The key is of the working length, so the disabled controls do not come from an unavailable
    // updater.
    makeModel(testing::updateSigningKeyOfLength(32), true);
    auto& shown = card(true);
    EXPECT_FALSE(shown.automaticToggle().isEnabled());
    EXPECT_FALSE(shown.checkButton().isEnabled());
    EXPECT_FALSE(shown.statusLine().isVisible());
}

// Diagnostics.

class LinkDiagnosticsCardTests : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps test processes that run at the same time out of each other's
        // folders.
        folder = fs::temp_directory_path() / ("link-diagnostics-card-" + UUID::random().lowercaseText());
        fs::create_directories(folder);
        auto platform = bench.desktop.platform(bench.clock.clock());
        // The panel stays open until the test answers it.
        platform.chooseSaveLocation = [this](SavePanelRequest) -> asio::awaitable<std::optional<fs::path>> {
            ++panels;
            // Copies the completion into the coroutine before waiting. The test resumes its own
            // member later, and the copy receives that answer; a member replaced for the next
            // panel does not affect this wait.
            auto answer = panelAnswer;
            co_return co_await answer.wait();
        };
        auto services = bench.services(DevicePairingModel::previewWithGroup());
        services.diagnostics = LinkDiagnosticsJournal::create(LinkDiagnosticsJournal::Role::app, folder / "logs");
        model = LinkApplicationModel::make(std::move(services), platform, bench.clock.clock());
        card = std::make_unique<LinkDiagnosticsCard>(*model, model->benchmark(), root);
        fitSettingsCard(*card);
        settleCard();
    }
    void TearDown() override {
        // The card refers to the model and goes first. Settling the bench after the model's
        // release lets pending work end before the folder with the logs and archives is removed.
        card.reset();
        model.reset();
        bench.settle();
        fs::remove_all(folder);
    }

    void settleCard() {
        settleSettingsCards([this] { bench.settle(); });
    }
    /// Taps export and answers the panel with `answer` once it is open.
    void exportTo(std::optional<fs::path> answer) {
        // A fresh completion has to be in place before the click, since the panel takes its copy
        // when it opens. Reusing the previous one would leave the last answer in it.
        panelAnswer = {};
        card->exportButton().click();
        settleCard();
        // A failed assertion returns from this helper but not from the test that called it, so the
        // checks after the call still run.
        ASSERT_TRUE(card->exportProgress().isVisible());
        panelAnswer.resume(std::move(answer));
        // Processing Qt events alone would not advance the export, so the condition settles the
        // bench each time it is evaluated.
        ASSERT_TRUE(testing::processEventsUntil([&] {
            bench.settle();
            return !model->isExportingDiagnostics();
        }));
        settleCard();
    }

    // The visibility of the four rows as one value, so that a single comparison also catches a row
    // that is visible when it should not be.
    struct Rows {
        bool button, progress, failed, saved;
        friend bool operator==(const Rows&, const Rows&) = default;
    };
    Rows rows() const {
        return {card->exportButton().isVisible(), card->exportProgress().isVisible(), card->failureLine().isVisible(),
                card->savedLine().isVisible()};
    }

    testing::LinkApplicationBench bench;
    fs::path folder;
    runtime::Completion<std::optional<fs::path>> panelAnswer;
    int panels = 0;
    std::shared_ptr<LinkApplicationModel> model;
    LinkRootViewState root;
    std::unique_ptr<LinkDiagnosticsCard> card;
};

// Walks through idle, exporting, failed, saved and cancelled on one card, because each state also
// has to clear what the one before it had shown.
TEST_F(LinkDiagnosticsCardTests, TheExportControlFollowsTheExportsFlags) {
    EXPECT_EQ(rows(), (Rows{true, false, false, false})) << "idle";
    EXPECT_EQ(card->exportButton().text(), linkText("diagnostics.export"));
    EXPECT_TRUE(card->exportButton().isEnabled());
    EXPECT_EQ(card->card().header().symbolName(), "stethoscope");
    saveSettingsCard(*card, "DiagnosticsCard-Idle");

    // Does by hand what exportTo() does, because the card has to be examined between the click and
    // the panel's answer.
    panelAnswer = {};
    card->exportButton().click();
    settleCard();
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(rows(), (Rows{false, true, false, false})) << "exporting, while the panel is open too";
    EXPECT_EQ(card->exportProgress().title(), linkText("diagnostics.exporting"));
    saveSettingsCard(*card, "DiagnosticsCard-Exporting");
    // The parent folder does not exist, so the archive cannot be written there and the export
    // fails after a location has been chosen.
    panelAnswer.resume(folder / "missing folder" / "archive.zip");
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return !model->isExportingDiagnostics();
    }));
    settleCard();
    EXPECT_EQ(rows(), (Rows{true, false, true, false})) << "failed";
    EXPECT_EQ(card->failureLine().text(), linkText("diagnostics.failed"));
    saveSettingsCard(*card, "DiagnosticsCard-Failed");

    // Exports again from the failed state: the saved line must appear and the failure line must
    // go.
    exportTo(folder / "archive.zip");
    EXPECT_EQ(rows(), (Rows{true, false, false, true})) << "saved";
    EXPECT_EQ(card->savedLine().text(), linkText("diagnostics.saved"));
    EXPECT_EQ(card->savedLine().symbolName(), "checkmark.circle");
    EXPECT_TRUE(fs::is_regular_file(folder / "archive.zip"));
    saveSettingsCard(*card, "DiagnosticsCard-Saved");

    // No path means that the user cancelled. That is neither a success nor a failure, so the rows
    // stay at {true, false, false, true} from the export before.
    exportTo(std::nullopt);
    EXPECT_EQ(rows(), (Rows{true, false, false, true})) << "a cancelled panel leaves the last outcome";
    // One panel each for the failed, the saved and the cancelled export. The cancelled one counts
    // because the panel did open.
    EXPECT_EQ(panels, 3);
}

TEST_F(LinkDiagnosticsCardTests, TheNetworkTestsButtonOpensTheSheet) {
    EXPECT_EQ(card->networkTestsButton().text(), linkText("settings.networkTests"));
    EXPECT_FALSE(card->networkTestsButton().icon().isNull());
    EXPECT_TRUE(card->networkTestsButton().isEnabled());
    EXPECT_FALSE(card->testActiveNotice().isVisible());
    // The button just sets the flag in the shared view state. No sheet is needed to see that, and
    // nothing has to settle first.
    card->networkTestsButton().click();
    EXPECT_TRUE(root.showsNetworkTests.get());
}

// Stands outside the fixture because a preview needs neither the journal nor the panel that the
// fixture sets up.
TEST(LinkDiagnosticsCardPreview, APreviewDisablesTheExportButNotTheNetworkTests) {
    testing::LinkApplicationBench bench;
    auto model = bench.makePreview(SetupPreview::ready);
    LinkRootViewState root;
    LinkDiagnosticsCard card(*model, model->benchmark(), root);
    fitSettingsCard(card);
    EXPECT_FALSE(card.exportButton().isEnabled());
    EXPECT_TRUE(card.networkTestsButton().isEnabled());
    // Qt ignores click() on a disabled button. The checks below confirm that neither an export nor
    // a save panel came of it.
    card.exportButton().click();
    settleSettingsCards([&] { bench.settle(); });
    EXPECT_FALSE(model->isExportingDiagnostics());
    EXPECT_TRUE(bench.desktop.saveRequests.empty());
}

// The benchmark's activity, over both cards that show it.

TEST(LinkSettingsBenchmarkActivity, APreparedBenchmarkDisablesTheTestsButShowsNoNotice) {
    testing::NetworkBenchmarkModelBench benchmark;
    // The application model is a preview that shares the benchmark's platform and virtual clock.
    // The activity comes from the bench's own model, which is passed to both cards separately.
    auto application = LinkApplicationModel::preview(false, PersistentAccessPresentation::available,
                                                     SetupPreview::ready,
                                                     benchmark.platform.platform(benchmark.virtualClock.clock()),
                                                     benchmark.virtualClock.clock());
    LinkRootViewState root;
    LinkDiagnosticsCard diagnostics(*application, *benchmark.model, root);
    LinkAdvancedCard advanced(*application, *benchmark.model);
    fitSettingsCard(diagnostics);
    fitSettingsCard(advanced);
    const auto settle = [&] { settleSettingsCards([&] { benchmark.drain(); }); };
    // Expected pairs of notice and disabled are (false, false) when idle, (false, true) while
    // preparing, and (true, true) while hosting or running.
    const auto expectActivity = [&](bool notice, bool disabled) {
        settle();
        EXPECT_EQ(diagnostics.testActiveNotice().isVisible(), notice);
        EXPECT_EQ(advanced.transportTests().benchmarkActive(), disabled);
    };

    SCOPED_TRACE("idle");
    expectActivity(false, false);
    {
        SCOPED_TRACE("preparing");
        benchmark.model->startHosting();
        expectActivity(false, true);
    }
    {
        SCOPED_TRACE("hosting");
        // Guards the access to the first opening, which exists once hosting has asked for one.
        // Leaving it unanswered is what held the model in preparation above.
        ASSERT_EQ(benchmark.openings.size(), 1u);
        benchmark.openings[0]->answer.resume(benchmark.host());
        expectActivity(true, true);
        EXPECT_EQ(diagnostics.testActiveNotice().text(), linkText("settings.testActive"));
        EXPECT_EQ(diagnostics.testActiveNotice().symbolName(), "waveform.path");
        saveSettingsCard(diagnostics, "DiagnosticsCard-TestActive");
        // Returning to idle proves that both cards follow the end of an activity too, and gives
        // the running case a clean start.
        benchmark.model->stopHosting();
        expectActivity(false, false);
    }
    {
        SCOPED_TRACE("running");
        // The run goes to the host named by a link, so one is loaded before starting.
        benchmark.loadLink();
        benchmark.model->startRun();
        expectActivity(true, true);
        benchmark.model->cancelRun();
        expectActivity(false, false);
    }
}

// Advanced.

TEST(LinkAdvancedCardTests, TheIdentityGroupShowsTheFingerprintOrThatThereIsNone) {
    testing::LinkApplicationBench bench;
    const auto withIdentity = bench.makePreview(SetupPreview::ready);
    const auto& fingerprint = withIdentity->snapshot().identity->fingerprint;
    LinkAdvancedCard card(*withIdentity, withIdentity->benchmark());
    EXPECT_FALSE(card.identityGroup().isExpanded());
    EXPECT_FALSE(card.transportTests().group().isExpanded());
    EXPECT_EQ(card.identityGroup().titleButton().text(), linkText("identity.title"));
    EXPECT_EQ(card.card().header().symbolName(), "wrench.and.screwdriver");
    // Widgets inside a collapsed group do not count as visible, so the group is opened before the
    // fingerprint's visibility is read.
    card.identityGroup().setExpanded(true);
    fitSettingsCard(card);
    EXPECT_TRUE(card.fingerprint().isVisible());
    EXPECT_EQ(card.fingerprint().text().toStdString(), fingerprint);
    EXPECT_TRUE(card.fingerprint().textInteractionFlags() & Qt::TextSelectableByMouse);
    // Accepts either the requested font or the one Qt resolved it to, since the flag on the
    // request need not be set when the family itself is fixed in pitch.
    EXPECT_TRUE(card.fingerprint().font().fixedPitch() ||
                QFontInfo(card.fingerprint().font()).fixedPitch());
    EXPECT_FALSE(card.identityEmpty().isVisible());
    saveSettingsCard(card, "AdvancedCard-Identity");

    // A live model before its identity is loaded.
    const auto withoutIdentity = bench.makeWithGroup();
    // Without this the visibility checks below would prove nothing about a missing identity, so
    // the test stops here if one is already there.
    ASSERT_FALSE(withoutIdentity->snapshot().identity);
    LinkAdvancedCard empty(*withoutIdentity, withoutIdentity->benchmark());
    empty.identityGroup().setExpanded(true);
    fitSettingsCard(empty);
    EXPECT_FALSE(empty.fingerprint().isVisible());
    EXPECT_TRUE(empty.identityEmpty().isVisible());
    EXPECT_EQ(empty.identityEmpty().text(), linkText("identity.empty"));
    EXPECT_TRUE(empty.transportTests().controls().isEnabled());
    saveSettingsCard(empty, "AdvancedCard-NoIdentity");

    // Preparing loads the identity while the card is shown. The card has to swap the empty text
    // for the fingerprint by itself, without being rebuilt.
    bench.play([&]() -> asio::awaitable<void> { co_await withoutIdentity->prepareMac(); });
    settleSettingsCards([&] { bench.settle(); });
    EXPECT_TRUE(empty.fingerprint().isVisible());
    EXPECT_FALSE(empty.identityEmpty().isVisible());
}

// The network tests sheet.

TEST(LinkNetworkTestsSheetTests, TheSheetFollowsTheFlagAndShowsTheNoticeOnlyWhileRestricting) {
    struct Case {
        TransportTestPolicy policy;
        bool notice;
    };
    const Case cases[] = {{{.directTCP = true, .directUDP = true}, false},
                          {{.directTCP = false, .directUDP = true}, true},
                          {{.directTCP = true, .directUDP = false}, true}};
    for (const auto& [policy, notice] : cases) {
        SCOPED_TRACE(::testing::Message() << policy.directTCP << policy.directUDP);
        // The settings read a fixed policy and drop what is written, so the test leaves no stored
        // setting behind.
        TransportTestSettingsModel transportTests(
            TransportTestSettings([policy] { return policy; }, [](const TransportTestPolicy&) {}), false);
        LinkRootViewState root;
        // Declared before the sheet, which becomes its child. The sheet is then destroyed first
        // and removes itself from the window, which would otherwise try to delete an object on the
        // stack.
        QWidget window;
        window.resize(900, 700);
        window.show();
        // Made without a parent. The later search by object name shows that the sheet has taken it
        // in, and with that its deletion passes to the sheet.
        auto* benchmark = new QLabel("Benchmark");
        benchmark->setObjectName("benchmarkScreen");
        LinkNetworkTestsSheet sheet(root, transportTests, benchmark, &window);
        testing::processPendingEvents();
        EXPECT_FALSE(sheet.isVisible());

        // Setting the flag is the sheet's way to open; nothing here calls show() on it.
        root.showsNetworkTests.set(true);
        ASSERT_TRUE(testing::processEventsUntil([&] { return sheet.isVisible(); }));
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet.size(), QSize(720, 580));
        EXPECT_EQ(sheet.doneButton().text(), linkText("common.done"));
        EXPECT_TRUE(sheet.doneButton().isDefault());
        EXPECT_EQ(sheet.transportTestsNotice().isVisible(), notice);
        EXPECT_EQ(sheet.transportTestsNotice().text(), linkText("transportTests.active"));
        EXPECT_EQ(sheet.transportTestsNotice().symbolName(), "slider.horizontal.3");
        EXPECT_EQ(sheet.scrollArea().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(sheet.findChild<QLabel*>("benchmarkScreen"), benchmark);
        if (notice) {
            EXPECT_LT(sheet.transportTestsNotice().geometry().bottom(), benchmark->geometry().top());
            testing::saveScreenshot(sheet, "VantelyLinkUI/cards", "NetworkTestsSheet-Restricted");
        } else {
            testing::saveScreenshot(sheet, "VantelyLinkUI/cards", "NetworkTestsSheet");
        }

        // The flag is cleared within the click, and hiding may follow a little later, so the flag
        // is checked directly and the visibility is waited for.
        sheet.doneButton().click();
        EXPECT_FALSE(root.showsNetworkTests.get());
        ASSERT_TRUE(testing::processEventsUntil([&] { return !sheet.isVisible(); }));

        // Escape or the window manager's close only clear the flag, too.
        root.showsNetworkTests.set(true);
        ASSERT_TRUE(testing::processEventsUntil([&] { return sheet.isVisible(); }));
        // Opened again first, which also shows that a closed sheet can be reused. Unlike after the
        // button, the sheet is expected to be hidden as soon as the call returns.
        sheet.reject();
        EXPECT_FALSE(root.showsNetworkTests.get());
        EXPECT_FALSE(sheet.isVisible());

        // Cleared from elsewhere, the sheet closes.
        root.showsNetworkTests.set(true);
        ASSERT_TRUE(testing::processEventsUntil([&] { return sheet.isVisible(); }));
        root.showsNetworkTests.set(false);
        ASSERT_TRUE(testing::processEventsUntil([&] { return !sheet.isVisible(); }));
    }
}

// Changes the policy while the sheet is open, where the test above fixes it before the sheet is
// made.
TEST(LinkNetworkTestsSheetTests, TheNoticeFollowsAChangedPolicy) {
    TransportTestSettingsModel transportTests(
        TransportTestSettings([] { return TransportTestPolicy::defaultPolicy(); }, [](const TransportTestPolicy&) {}),
        false);
    LinkRootViewState root;
    // Built without a benchmark screen and without a parent window, since this test needs neither.
    LinkNetworkTestsSheet sheet(root, transportTests, nullptr);
    root.showsNetworkTests.set(true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return sheet.isVisible(); }));
    EXPECT_FALSE(sheet.transportTestsNotice().isVisible());
    // Turning UDP off is enough to restrict the tests, so the notice has to appear without closing
    // and reopening the sheet.
    transportTests.setPolicy({.directTCP = true, .directUDP = false});
    EXPECT_TRUE(testing::processEventsUntil([&] { return sheet.transportTestsNotice().isVisible(); }));
    sheet.doneButton().click();
}

}  // namespace
}  // namespace vantely
