/*
 * Shows the card made by makeLinkTemporaryCard and compares its visible rows, texts and buttons
 * with the state of the model behind it. The fixture owns the bench, the model, the root view
 * state and the card; a test picks a preview or a live model, passes it to show(), and then acts
 * through widgets found by object name. Live tests set up the bench's script before the model is
 * made, because starting it already reads the script. Two kinds of waiting matter: until() lets
 * the card catch up with the model, while settledUntil() advances the model and leaves the card
 * behind.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "VantelyLinkUI/LinkProblemText.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/Qt/ConnectivityStatusRows.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkTemporaryCard.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkTemporaryRows.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

// The temporary sharing card over real models: preview models for every
// share state, live models over scripted services for the Screen Sharing
// readiness, the runtime's capability, starting, copying on the virtual
// clock and the QR code handed to the root view's state.

namespace vantely {
namespace {

using namespace std::chrono_literals;
using TemporaryCardGuest = NativeSharingReadiness::Guest;
using TemporaryCardRows = std::vector<std::string>;

// The link the script hands out for an invitation, and the exact text expected on the pasteboard
// after a copy.
constexpr const char* temporaryCardLink = "https://access.vantely.app/share/5C2D#secret-of-the-card";

LinkDeviceIdentity temporaryCardIdentity() { return {UUID::random(), Bytes(65, 3), std::string(64, 'C')}; }

// The extra half minute keeps the time left at nine whole minutes while a test runs: 5 seconds
// later 9 min 25 s remain, which still reads "in 9 minutes". The expiry is taken from the system
// clock, not from the bench's virtual one.
TemporaryShareSummary temporaryCardInvitation() {
    return {.id = UUID::random(),
            .invitationExpiresAt = std::chrono::system_clock::now() + 9min + 30s,
            .route = LinkRoute::relay};
}

// Each test gets its own bench, model and card. show() may be called repeatedly within a test to
// replace the model and the card, while the bench and the root state stay the same.
class LinkTemporaryCardTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The card was built on a reference to the model, so it has to go first.
        card.reset();
        model.reset();
    }

    /// The card over `made`, shown at a detail column's width.
    void show(std::shared_ptr<LinkApplicationModel> made) {
        model = std::move(made);
        card.reset(makeLinkTemporaryCard(*model, rootState));
        card->show();
        fit();
    }

    void fit() {
        constexpr int width = 520;
        // Pending events come first so that the size is computed from the rows now shown.
        // heightForWidth() is -1 for a widget whose height does not depend on its width, and the
        // maximum then falls back to the size hint. With a hint of 300 and 340 needed at this
        // width, the card becomes 520 by 340. The second pass applies the new layout before
        // geometry is read or a screenshot taken.
        testing::processPendingEvents();
        card->resize(width, std::max(card->sizeHint().height(), card->heightForWidth(width)));
        testing::processPendingEvents();
    }

    /// A preview model showing `share` with this computer's identity.
    std::shared_ptr<LinkApplicationModel> preview(TemporaryShareState::Value share) {
        // The capabilities are default ones, so a preview does not allow temporary sharing; the
        // share state is simply placed in the snapshot.
        LinkSnapshot snapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
        snapshot.identity = temporaryCardIdentity();
        snapshot.temporaryShare.value = std::move(share);
        return LinkApplicationModel::preview(std::move(snapshot), PersistentAccessPresentation::available, nullptr,
                                             bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
    }

    /// A live model over the script, started, once it has prepared this
    /// computer and read the server's readiness.
    std::shared_ptr<LinkApplicationModel> live() {
        auto made = bench.make(bench.services(DevicePairingModel::previewWithGroup()));
        made->start();
        // Waiting here keeps a test from acting while the first preparation is still running. The
        // check is non-fatal, so the model is returned even if the wait fails.
        EXPECT_TRUE(until([&] { return made->preparationTask().isFinished(); }));
        return made;
    }

    /// Runs the main loop and the window's events until `done` holds.
    bool until(const std::function<bool()>& done) {
        // The bench is settled before each check, so `done` sees the results of work that was
        // ready to run.
        return testing::processEventsUntil([&] {
            bench.settle();
            return done();
        });
    }

    /// The widget of that name, which must be a `Widget` (most views have
    /// no meta-object of their own, so Qt's cast cannot tell).
    /// Runs only the main loop, leaving the window's events waiting, until
    /// `done` holds or a few idle rounds have passed.
    bool settledUntil(const std::function<bool()>& done) {
        // With a condition that is never true this runs all 50 rounds. Tests use that to show that
        // something does not happen: a late result gets its chance to arrive before the state is
        // checked.
        for (int round = 0; round < 50; ++round) {
            bench.settle();
            if (done()) return true;
        }
        return false;
    }

    // Searches all descendants of the card, hidden ones included. A missing name and a widget of
    // another type both give a null pointer here, and the exception ends the test with the name
    // instead of dereferencing it.
    template <class Widget = QWidget>
    Widget& find(const char* name) {
        auto* found = dynamic_cast<Widget*>(card->findChild<QWidget*>(name));
        if (found == nullptr) throw std::runtime_error(std::string("no ") + name);
        return *found;
    }
    QPushButton& button(const char* name) { return find<QPushButton>(name); }

    /// The names of the rows shown, top to bottom.
    TemporaryCardRows shownRows() {
        TemporaryCardRows names;
        const auto* column = find<LinkTemporaryContent>("temporary.content").layout();
        for (int index = 0; index < column->count(); ++index) {
            // Layout items such as spacers have no widget and are skipped. Hidden rows stay in the
            // layout, so the result follows the layout's order and not the order in which rows
            // were shown.
            auto* widget = column->itemAt(index)->widget();
            if (widget != nullptr && !widget->isHidden()) names.push_back(widget->objectName().toStdString());
        }
        return names;
    }

    // Waits for exactly these rows in this order, since the card changes only after the model's
    // update has been delivered. If the wait fails, the rows shown at that moment are printed.
    void expectShown(const TemporaryCardRows& names) {
        EXPECT_TRUE(until([&] { return shownRows() == names; })) << ::testing::PrintToString(shownRows());
    }

    QString guestNote() { return find<VantelyFormText>("temporary.guestNote").text(); }

    // Needs a live card whose start button is enabled. It waits for the model to be inviting and
    // for the card to show the invitation's controls, because the model gets there first and a
    // click made in between would meet the old rows.
    UUID shareAndWaitForInvitation() {
        button("temporary.start").click();
        EXPECT_TRUE(until([&] {
            return std::holds_alternative<TemporaryShareState::Inviting>(model->snapshot().temporaryShare.value) &&
                   !find("temporary.invitationActions").isHidden();
        }));
        // Should the wait have failed and no request exist, a random id is returned: it matches
        // nothing, so a later comparison fails instead of an empty optional being read.
        return model->snapshot().temporaryShare.requestID().value_or(UUID::random());
    }

    void advance(std::chrono::milliseconds by) {
        // Moving the virtual clock only makes timers due. The wait with a condition that holds at
        // once runs the main loop for them, and the last call lets the card take up the result.
        bench.clock.advance(by);
        until([] { return true; });
        testing::processPendingEvents();
    }

    // Declared first and so destroyed last, after the model and the card that were built over its
    // services and clock.
    testing::LinkApplicationBench bench;
    std::shared_ptr<LinkApplicationModel> model;
    // Handed to every card that show() makes; the tests read it to see which QR code the card
    // passed on.
    LinkRootViewState rootState;
    std::unique_ptr<LinkCard> card;
};

TEST_F(LinkTemporaryCardTest, EveryShareStateShowsItsRows) {
    const auto invitation = temporaryCardInvitation();
    const TemporarySessionSummary session{.requestID = invitation.id,
                                          .sessionID = UUID::random(),
                                          .expiresAt = std::chrono::system_clock::now() + 25min,
                                          .route = LinkRoute::direct};
    // Shared by the idle and the failed state: a failed share goes back to offering the start
    // button, and its problem adds no row to this list.
    const TemporaryCardRows idle = {"temporary.detail", "temporary.start"};
    struct Case {
        const char* name;
        TemporaryShareState::Value share;
        TemporaryCardRows rows;
    };
    const Case cases[] = {
        {"Preparing",
         TemporaryShareState::Preparing{invitation.id},
         {"temporary.preparing", "temporary.stop", "worker.details"}},
        {"Inviting",
         TemporaryShareState::Inviting{invitation},
         {"temporary.waiting", "temporary.expiry", "temporary.invitationActions", "worker.details"}},
        {"Connecting",
         TemporaryShareState::Connecting{invitation},
         {"temporary.connecting", "temporary.stop", "worker.details"}},
        {"WaitingForConsent",
         TemporaryShareState::WaitingForConsent{invitation},
         {"temporary.consent", "temporary.stop", "worker.details"}},
        {"Active",
         TemporaryShareState::Active{session},
         {"temporary.connected", "temporary.sessionExpiry", "temporary.stop", "worker.details"}},
        {"Failed", TemporaryShareState::Failed{LinkProblem::remoteAccessUnavailable}, idle},
        {"Idle", TemporaryShareState::Idle{}, idle},
    };
    for (const auto& [name, share, rows] : cases) {
        SCOPED_TRACE(name);
        show(preview(share));
        expectShown(rows);
        testing::saveScreenshot(*card, "VantelyLinkUI/cards", std::string("LinkTemporaryCard") + name);
    }
}

TEST_F(LinkTemporaryCardTest, TheRowsReadTheirKeysSymbolsAndDates) {
    const auto invitation = temporaryCardInvitation();
    show(preview(TemporaryShareState::Inviting{invitation}));
    EXPECT_EQ(card->header().text(), linkText("temporary.title"));
    EXPECT_EQ(card->header().symbolName(), "link");
    // The card keeps the rows of all states as widgets and hides those that do not apply, so the
    // consent and connected rows can be read here although the share is only inviting. Each row's
    // object name is also its text key.
    const struct {
        const char* name;
        const char* symbol;
    } statuses[] = {{"temporary.waiting", "clock"},
                    {"temporary.consent", "hand.raised"},
                    {"temporary.connected", "checkmark.shield"}};
    for (const auto& [name, symbol] : statuses) {
        auto& status = find<LinkSymbolLabel>(name);
        EXPECT_EQ(status.text(), linkText(name));
        EXPECT_EQ(status.symbolName(), symbol);
    }
    for (const auto* name : {"temporary.preparing", "temporary.connecting", "native.checking"})
        EXPECT_EQ(find<LinkProgressRow>(name).title(), linkText(name));

    auto& expiry = find<LinkTemporaryExpiryLine>("temporary.expiry");
    EXPECT_EQ(expiry.title().text(), linkText("temporary.expiry"));
    // The date is compared as a value first, then as the wording made from it.
    EXPECT_EQ(expiry.date().date(), invitation.invitationExpiresAt);
    EXPECT_EQ(expiry.date().text(), "in 9 minutes");
    EXPECT_EQ(find<LinkTemporaryExpiryLine>("temporary.sessionExpiry").title().text(),
              linkText("temporary.sessionExpiry"));

    // Name and key are separate because the two stop buttons need different object names but share
    // the text of "temporary.stop".
    const struct {
        const char* name;
        const char* key;
        LinkButtonStyle style;
    } buttons[] = {{"temporary.copy", "temporary.copy", LinkButtonStyle::borderedProminent},
                   {"temporary.qr", "temporary.qr", LinkButtonStyle::bordered},
                   {"temporary.invitationStop", "temporary.stop", LinkButtonStyle::destructive},
                   {"temporary.stop", "temporary.stop", LinkButtonStyle::destructive},
                   {"temporary.start", "temporary.start", LinkButtonStyle::borderedProminent},
                   {"native.setup.action", "native.setup.action", LinkButtonStyle::borderedProminent},
                   {"native.retry", "native.retry", LinkButtonStyle::borderedProminent}};
    for (const auto& [name, key, style] : buttons) {
        SCOPED_TRACE(name);
        EXPECT_EQ(button(name).text(), linkText(key));
        EXPECT_EQ(linkButtonStyle(button(name)), style);
    }
    // The stop button sits at the trailing end of the invitation's controls.
    EXPECT_GT(button("temporary.invitationStop").geometry().left(), button("temporary.qr").geometry().right() + 20);
    EXPECT_EQ(find<DisclosureGroup>("worker.details").titleButton().text(), linkText("worker.details"));
}

TEST_F(LinkTemporaryCardTest, APreviewDisablesEveryControlButStillOffersToStart) {
    show(preview(TemporaryShareState::Inviting{temporaryCardInvitation()}));
    // Most of these buttons are hidden in this state; they are checked as well, so that none is
    // enabled merely because its row is out of sight.
    for (const auto* name : {"temporary.copy", "temporary.qr", "temporary.invitationStop", "temporary.stop",
                             "temporary.start", "native.setup.action", "native.retry"})
        EXPECT_FALSE(button(name).isEnabled()) << name;

    // Its capabilities allow no sharing, yet the start button stands.
    show(preview(TemporaryShareState::Idle{}));
    EXPECT_FALSE(model->snapshot().capabilities().temporarySharing);
    expectShown({"temporary.detail", "temporary.start"});
    EXPECT_FALSE(button("temporary.start").isEnabled());
}

TEST_F(LinkTemporaryCardTest, TheReadinessOfTheServerChoosesTheRowsWithoutAShare) {
    struct Case {
        TemporaryCardGuest guest;
        TemporaryCardRows rows;
        // The text key of the guest note, or null where the rows contain no note and its text is
        // not compared.
        const char* note;
    };
    const Case cases[] = {
        {TemporaryCardGuest::checking, {"temporary.detail", "native.checking"}, nullptr},
        {TemporaryCardGuest::available, {"temporary.detail", "temporary.start"}, nullptr},
        {TemporaryCardGuest::requestsDisabled,
         {"temporary.detail", "temporary.guestNote", "native.setup.action", "native.autoCheck"},
         "native.guest.instructions"},
        {TemporaryCardGuest::serviceUnavailable,
         {"temporary.detail", "temporary.guestNote", "native.setup.action", "native.autoCheck"},
         "native.setup.instructions"},
        {TemporaryCardGuest::unsupportedSystem,
         {"temporary.detail", "temporary.guestNote"},
         "native.guest.unsupported"},
        {TemporaryCardGuest::unverified,
         {"temporary.detail", "temporary.guestNote", "native.retry"},
         "native.unverified"},
    };
    bench.script->invitationLink = temporaryCardLink;
    for (const auto& [guest, rows, note] : cases) {
        SCOPED_TRACE(caseName(guest));
        // Changed before live(), which reads the readiness while it starts; each case therefore
        // gets a new model and a new card.
        bench.script->readiness.guest = guest;
        show(live());
        expectShown(rows);
        if (note) {
            EXPECT_EQ(guestNote(), linkText(note));
        }
        // Enabling does not depend on which row is shown: all three buttons are enabled in every
        // readiness case, even those whose row is hidden.
        for (const auto* name : {"temporary.start", "native.setup.action", "native.retry"})
            EXPECT_TRUE(button(name).isEnabled()) << name;
        testing::saveScreenshot(*card, "VantelyLinkUI/cards",
                                std::string("LinkTemporaryCardGuest_") + std::string(caseName(guest)));
    }
}

TEST_F(LinkTemporaryCardTest, TheSetupAndRetryButtonsCallTheModel) {
    bench.script->invitationLink = temporaryCardLink;
    bench.script->readiness.guest = TemporaryCardGuest::serviceUnavailable;
    show(live());
    button("native.setup.action").click();
    ASSERT_EQ(bench.desktop.openedURLs.size(), 1u);
    EXPECT_EQ(bench.desktop.openedURLs.back(), LinkApplicationModel::sharingSettingsURL);

    // Changing the script alone does not reach the model. The explicit check reads the readiness
    // again, and the card then swaps the setup button for the retry.
    bench.script->readiness.guest = TemporaryCardGuest::unverified;
    bench.play([&]() -> runtime::asio::awaitable<void> { co_await model->checkNativeService(); });
    EXPECT_TRUE(until([&] { return model->nativeReadiness().guest == TemporaryCardGuest::unverified; }));
    expectShown({"temporary.detail", "temporary.guestNote", "native.retry"});
    // Starting and the check above have already read the readiness, so the click is measured as
    // one more read than now, not as a fixed total.
    const auto reads = bench.script->count("readiness");
    button("native.retry").click();
    EXPECT_TRUE(until([&] { return bench.script->count("readiness") == reads + 1; }));
}

TEST_F(LinkTemporaryCardTest, TheRetryIsDisabledWhileACheckRuns) {
    runtime::Completion<> gate;
    auto services = bench.services(DevicePairingModel::previewWithGroup());
    // False while the model starts, so its first reads finish at once; set to true later so that
    // the read begun by the click waits at the gate. The lambda refers to this variable, which is
    // why changing it after the model is made still has an effect.
    bool held = false;
    services.readNative = [&, gate]() -> runtime::asio::awaitable<NativeSharingReadiness> {
        if (held) co_await gate.wait();
        co_return NativeSharingReadiness{.service = NativeScreenSharingStatus::listenerDetected,
                                         .guest = TemporaryCardGuest::unverified,
                                         .verification = NativeSharingReadiness::Verification::unverified,
                                         .guestConsentOffered = std::nullopt};
    };
    auto made = bench.make(std::move(services));
    // Done by hand instead of through live(), which would build its own services without the
    // replaced readNative.
    made->start();
    show(made);
    expectShown({"temporary.detail", "temporary.guestNote", "native.retry"});
    EXPECT_TRUE(until([&] { return button("native.retry").isEnabled(); }));

    held = true;
    button("native.retry").click();
    // Both sides are awaited together because the button follows the model with a delay: the model
    // may already be checking while the button is still enabled.
    EXPECT_TRUE(until([&] { return model->isCheckingNativeService() && !button("native.retry").isEnabled(); }));
    gate.resume();
    EXPECT_TRUE(until([&] { return !model->isCheckingNativeService() && button("native.retry").isEnabled(); }));
}

TEST_F(LinkTemporaryCardTest, ARuntimeThatCannotShareShowsItsProblem) {
    const struct {
        std::optional<LinkProblem> problem;
        // The problem whose text the note must show. When the script names none, the card still
        // needs a reason and falls back to remoteAccessUnavailable.
        LinkProblem shown;
    } cases[] = {{LinkProblem::nativeGuestConsentUnavailable, LinkProblem::nativeGuestConsentUnavailable},
                 {std::nullopt, LinkProblem::remoteAccessUnavailable}};
    for (const auto& [problem, shown] : cases) {
        SCOPED_TRACE(problem ? caseName(*problem) : "none");
        bench.script->sharingProblem = problem;
        show(live());
        expectShown({"temporary.detail", "temporary.guestNote"});
        EXPECT_EQ(guestNote(), linkText(problemTextKey(shown)));
    }
}

TEST_F(LinkTemporaryCardTest, StartingNeedsThisComputersIdentity) {
    bench.script->invitationLink = temporaryCardLink;
    // Without an identity the start button keeps its row but is disabled; the next test has the
    // same script with an identity and finds it enabled.
    bench.script->identityAvailable = false;
    show(live());
    expectShown({"temporary.detail", "temporary.start"});
    EXPECT_FALSE(model->snapshot().identity);
    EXPECT_FALSE(button("temporary.start").isEnabled());
}

TEST_F(LinkTemporaryCardTest, StartingShowsTheInvitationAndStoppingEndsIt) {
    bench.script->invitationLink = temporaryCardLink;
    show(live());
    EXPECT_TRUE(button("temporary.start").isEnabled());
    shareAndWaitForInvitation();
    expectShown({"temporary.waiting", "temporary.expiry", "temporary.invitationActions", "worker.details"});
    for (const auto* name : {"temporary.copy", "temporary.qr", "temporary.invitationStop"})
        EXPECT_TRUE(button(name).isEnabled()) << name;
    fit();
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "LinkTemporaryCardLiveInviting");

    // Ending the share from the invitation's own stop button brings back the idle rows, from which
    // a new share can be started.
    button("temporary.invitationStop").click();
    expectShown({"temporary.detail", "temporary.start"});
}

TEST_F(LinkTemporaryCardTest, TheCopyButtonSaysCopiedForThreeSecondsAfterTheLastCopy) {
    bench.script->invitationLink = temporaryCardLink;
    show(live());
    shareAndWaitForInvitation();
    auto& copy = button("temporary.copy");
    EXPECT_EQ(copy.text(), linkText("temporary.copy"));
    copy.click();
    // Waiting for the new title before moving the clock makes sure the three seconds have begun.
    // The steps below then reach 2999 ms, where it must still hold, and 3000 ms, where it must
    // change back.
    EXPECT_TRUE(until([&] { return copy.text() == linkText("temporary.copied"); }));
    EXPECT_EQ(bench.desktop.pasteboard, temporaryCardLink);
    advance(2999ms);
    EXPECT_EQ(copy.text(), linkText("temporary.copied"));
    advance(1ms);
    EXPECT_TRUE(until([&] { return copy.text() == linkText("temporary.copy"); }));

    // Two copies 2 seconds apart: the title holds until 3 seconds after the second.
    copy.click();
    EXPECT_TRUE(until([&] { return copy.text() == linkText("temporary.copied"); }));
    advance(2s);
    copy.click();
    // The title already reads as copied, so there is no change to wait for. Settling lets the
    // second copy run at 2 s, before the clock moves on. At 4 s the first copy's three seconds are
    // over but the title must remain, and at 5 s it returns.
    bench.settle();
    advance(2s);
    EXPECT_EQ(copy.text(), linkText("temporary.copied"));
    advance(1s);
    EXPECT_TRUE(until([&] { return copy.text() == linkText("temporary.copy"); }));
}

TEST_F(LinkTemporaryCardTest, TheQRButtonHandsTheInvitationsCodeToTheRootView) {
    bench.script->invitationLink = temporaryCardLink;
    show(live());
    const auto request = shareAndWaitForInvitation();
    button("temporary.qr").click();
    EXPECT_TRUE(until([&] { return rootState.qrPresentation.get().has_value(); }));
    const auto& shown = *rootState.qrPresentation.get();
    EXPECT_EQ(shown.id, request);
    // Fatal, because the width is read through this pointer next.
    ASSERT_NE(shown.image, nullptr);
    EXPECT_GT(shown.image->width(), 0);
}

TEST_F(LinkTemporaryCardTest, ACodeForAnInvitationNoLongerOfferedIsDropped) {
    bench.script->invitationLink = temporaryCardLink;
    // Kept short so that the 61 seconds advanced further down pass the end of the invitation.
    bench.script->invitationLifetime = 60s;
    show(live());
    const auto first = shareAndWaitForInvitation();

    // The share moves on to a new invitation while the card still shows the
    // first one (the main loop ran, the window's events did not): the code
    // asked for the first invitation never reaches the root view.
    bench.play([&]() -> runtime::asio::awaitable<void> {
        co_await model->stopTemporarySharing();
        co_await model->startTemporarySharing();
    });
    // until() would also process the window's events and bring the card up to date. Here the card
    // has to stay on the first invitation while the model already offers a second one with another
    // request id.
    EXPECT_TRUE(settledUntil([&] {
        const auto request = model->snapshot().temporaryShare.requestID();
        return request && *request != first &&
               std::holds_alternative<TemporaryShareState::Inviting>(model->snapshot().temporaryShare.value);
    }));
    button("temporary.qr").click();
    // Runs every round, so a code for the first invitation would have reached the root state by
    // now if it were not dropped.
    settledUntil([] { return false; });
    EXPECT_FALSE(rootState.qrPresentation.get());
    // Once the card shows the new invitation, its code is the one handed over.
    const auto second = *model->snapshot().temporaryShare.requestID();
    // Lets the card take up the second invitation, so that the same button now asks for its code.
    testing::processPendingEvents();
    button("temporary.qr").click();
    ASSERT_TRUE(until([&] { return rootState.qrPresentation.get().has_value(); }));
    EXPECT_EQ(rootState.qrPresentation.get()->id, second);
    // Cleared so that the later checks for an empty state cannot be confused by the code just
    // accepted.
    rootState.qrPresentation.set(std::nullopt);

    // The share stops while the card still offers the invitation.
    bench.play([&]() -> runtime::asio::awaitable<void> { co_await model->stopTemporarySharing(); });
    // Again only the main loop runs: the model is idle while the card still shows the invitation's
    // buttons.
    EXPECT_TRUE(settledUntil(
        [&] { return std::holds_alternative<TemporaryShareState::Idle>(model->snapshot().temporaryShare.value); }));
    button("temporary.qr").click();
    settledUntil([] { return false; });
    EXPECT_FALSE(rootState.qrPresentation.get());

    // The invitation runs out before its code is asked for.
    expectShown({"temporary.detail", "temporary.start"});
    shareAndWaitForInvitation();
    // Uses the bench's clock directly instead of advance(), which would process events and could
    // remove the button before the click. The 61 seconds exceed the 60-second lifetime.
    bench.clock.advance(61s);
    button("temporary.qr").click();
    settledUntil([] { return false; });
    EXPECT_FALSE(rootState.qrPresentation.get());

    // Rows gone before the code arrives leave the state alone too.
    show(live());
    shareAndWaitForInvitation();
    button("temporary.qr").click();
    // Deletes the card right after the click and before the main loop runs again, so whatever the
    // click started finishes without the rows that asked for it.
    card.reset();
    settledUntil([] { return false; });
    EXPECT_FALSE(rootState.qrPresentation.get());
}

TEST_F(LinkTemporaryCardTest, TheConnectionDetailsStayWhileTheCleanupIsUnconfirmed) {
    bench.script->invitationLink = temporaryCardLink;
    auto services = bench.services(DevicePairingModel::previewWithGroup());
    // Kept by the test as well as by the services, so that it can play the part of a listener by
    // changing the catalog directly.
    const auto catalog = std::make_shared<LinkConnectivityCatalog>(bench.clock.clock());
    services.connectivity = catalog;
    auto made = bench.make(std::move(services));
    made->start();
    show(made);
    EXPECT_TRUE(until([&] { return model->preparationTask().isFinished(); }));
    expectShown({"temporary.detail", "temporary.start"});

    // A listener whose routing began and then ended without its cleanup confirmed.
    const auto listener = UUID::random();
    catalog->registerListener(listener);
    catalog->updateRouting({.status = ListenerRoutingState::Status::mapping, .candidates = {}}, listener);
    // Waiting for the model shows that the update arrived. A running network alone does not bring
    // up the details row when there is no share, as the next check confirms.
    EXPECT_TRUE(until([&] { return model->temporaryNetwork().isRunning; }));
    expectShown({"temporary.detail", "temporary.start"});
    // Passing false leaves the cleanup unconfirmed, and it is this state that brings up the
    // details row without a share.
    catalog->remove(listener, false);
    EXPECT_TRUE(until([&] { return model->temporaryNetwork().cleanupUnconfirmed; }));
    expectShown({"temporary.detail", "temporary.start", "worker.details"});

    auto& details = find<DisclosureGroup>("worker.details");
    EXPECT_FALSE(details.isExpanded());
    details.setExpanded(true);
    // Opening the group changes the height the card needs, so the layout is redone before
    // positions are read.
    fit();
    auto& rows = find<ConnectivityStatusRows>("temporary.networkRows");
    EXPECT_EQ(rows.snapshot(), model->temporaryNetwork());
    // The position is relative to the parent widget: the rows start 10 pixels below its top edge.
    EXPECT_EQ(rows.geometry().top(), 10);
    EXPECT_FALSE(find("connectivity.cleanup").isHidden());
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "LinkTemporaryCardCleanupDetailsOpen");
}

TEST_F(LinkTemporaryCardTest, TheDetailsOfARunningShareShowItsRows) {
    show(preview(TemporaryShareState::Inviting{temporaryCardInvitation()}));
    auto& details = find<DisclosureGroup>("worker.details");
    // The group is opened first, as its rows are what is checked; the preview supplies the running
    // share without any live service.
    details.setExpanded(true);
    fit();
    EXPECT_FALSE(find("connectivity.direct").isHidden());
    EXPECT_FALSE(find("connectivity.relay").isHidden());
    EXPECT_FALSE(find("connectivity.mapping").isHidden());
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "LinkTemporaryCardInvitingDetailsOpen");
}

TEST_F(LinkTemporaryCardTest, TheCardInTheDarkAppearance) {
    // Set before any card is made, so both cards below are built and drawn with this look. As a
    // local object it ends with the test body, ahead of TearDown().
    const testing::ScopedComponentLook dark(testing::componentLooks[1]);
    bench.script->invitationLink = temporaryCardLink;
    bench.script->readiness.guest = TemporaryCardGuest::unverified;
    show(live());
    expectShown({"temporary.detail", "temporary.guestNote", "native.retry"});
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "LinkTemporaryCardGuest_unverified-dark");

    // Replaces the live card with a preview in the same look, to capture the opened details as
    // well.
    show(preview(TemporaryShareState::Inviting{temporaryCardInvitation()}));
    find<DisclosureGroup>("worker.details").setExpanded(true);
    fit();
    testing::saveScreenshot(*card, "VantelyLinkUI/cards", "LinkTemporaryCardInvitingDetailsOpen-dark");
}

}  // namespace
}  // namespace vantely
