// The pairing sheet's phase table: for every step of both roles, the icon,
// the title, the page shown and its texts, over preview and live models,
// with a picture of each; the rules the sheet works its texts out by; its
// size and window.

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtGui/QFontInfo>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VantelyAccessUI/Qt/PairingQRCodeCard.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/Qt/DevicePairingClaimantPages.hpp"
#include "VantelyLinkUI/Qt/DevicePairingCode.hpp"
#include "VantelyLinkUI/Qt/DevicePairingOwnerPages.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetChrome.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetRules.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyLinkUI/Qt/DevicePairingViewTesting.hpp"
#include "tests/VantelyLinkUI/Qt/LinkCardTesting.hpp"

namespace vantely {
namespace {

using TablePhase = testing::DevicePairingTestPhase;

/// One step of the sheet: the model showing it, and what the sheet shows.
struct DevicePairingPhaseCase {
    // Goes into the trace and into the picture's name, "PairingSheet-" plus this, so two steps
    // sharing a name would save their pictures under the same one.
    const char* name;
    // Builds the model when the step's turn comes in the loop, not while the table is put
    // together, so each step gets a fresh model and a live one does its work within its own trace.
    std::function<std::shared_ptr<DevicePairingModel>()> make;
    const char* symbol;
    // A text key, not the text itself; linkText() turns it into what both the header and the
    // window title must say.
    const char* title;
    // The object name of the page expected. The test counts pages by names ending in "Page", so a
    // page named otherwise would escape that count.
    const char* page;
    /// The visible controls of the page, by name, and the text each says.
    std::vector<std::pair<const char*, QString>> texts;
    /// Controls of the page that are hidden in this step.
    std::vector<const char*> hidden = {};
};

// Holds the step table and the two helpers that stage its models. Previews are put straight into a
// phase; the failed join is driven there on a live model through the bench, which the fixture
// inherits.
class DevicePairingPhaseTable : public testing::DevicePairingViewBench {
protected:
    // Stages one phase without running a pairing. The phase is taken by value so that it can be
    // moved into the model; leaving out the image gives an invitation without a QR code.
    std::shared_ptr<DevicePairingModel> preview(TablePhase::Value phase,
                                                DevicePairingModel::Image image = nullptr) const {
        return DevicePairingModel::preview(TablePhase{std::move(phase)}, std::move(image));
    }

    /// A live model joining another group whose attempt failed.
    std::shared_ptr<DevicePairingModel> failedWhileJoining() {
        // The order matters: beginJoining() puts the model in the joining role first, so the
        // failure that follows is worded for a joiner, with "group.joinError" and
        // "group.pasteNew". The coroutine uses this local pointer by reference and so has to
        // finish before the function returns.
        auto model = testing::devicePairingTestLiveModel(bench);
        model->beginJoining();
        bench.play([&]() -> runtime::asio::awaitable<void> { co_await model->startInvitation(); });
        return model;
    }

    // Builds the whole table anew on each call. The title follows the role rather than the phase:
    // the two cases that went through beginJoining() expect "group.join", while "joinReady" and
    // "joinWaiting", staged from a phase alone, keep "pair.title".
    std::vector<DevicePairingPhaseCase> cases() {
        // These locals are gone by the time a step's model is made, so the lambdas that need them
        // capture by copy with [=, this]. Capturing them by reference would leave the lambdas
        // dangling.
        const auto claimant = testing::devicePairingTestClaimant();
        // The "approval" step expects this name too, although its model comes from preview(true).
        // The built-in preview and the test claimant must therefore carry the same device name.
        const QString claimantName = QString::fromStdString(claimant.device.name);
        const auto invitation = testing::devicePairingTestInvitation();
        return {
            {"preparing",
             [=, this] { return preview(TablePhase::Preparing{}); },
             "laptopcomputer.and.ipad",
             "pair.title",
             "pair.progressPage",
             {{"pair.progress", linkText("pair.preparing")}}},
            {"invitation",
             [] { return DevicePairingModel::preview(false); },
             "laptopcomputer.and.ipad",
             "pair.title",
             "pair.invitationPage",
             {{"pair.scanDetail", linkText("pair.scanDetail")},
              {"temporary.expiry", linkText("temporary.expiry")},
              {"pair.copy", linkText("pair.copy")}}},
            {"invitation-without-code",
             [=, this] { return preview(TablePhase::Invitation{invitation}); },
             "laptopcomputer.and.ipad",
             "pair.title",
             "pair.invitationPage",
             {{"pair.scanDetail", linkText("pair.scanDetail")}, {"pair.copy", linkText("pair.copy")}}},
            {"approval",
             [] { return DevicePairingModel::preview(true); },
             "ipad.and.iphone",
             "pair.title",
             "pair.approvalPage",
             {{"pair.confirmTitle", linkText("pair.confirmTitle")},
              {"pair.deviceName", claimantName},
              {"pair.confirmDetail", linkText("pair.confirmDetail")},
              {"pair.allow", linkText("pair.allow")},
              {"pair.notMine", linkText("pair.notMine")}},
             {"pair.approvalRetry"}},
            {"approving",
             [=, this] { return preview(TablePhase::Approving{}); },
             "laptopcomputer.and.ipad",
             "pair.title",
             "pair.progressPage",
             {{"pair.progress", linkText("pair.approving")}}},
            {"complete",
             [=, this] { return preview(TablePhase::Complete{claimant.device.name}); },
             "checkmark.shield.fill",
             "pair.title",
             "pair.completePage",
             {{"pair.successTitle", linkText("pair.successTitle")},
              {"pair.deviceName", claimantName},
              {"pair.successDetail", linkText("pair.successDetail")},
              {"pair.done", linkText("common.done")}}},
            {"failed-expired",
             [=, this] { return preview(TablePhase::Failed{PairingError::expired}); },
             "link.badge.plus",
             "pair.title",
             "pair.failedPage",
             {{"pair.failedTitle", linkText("pair.expired")},
              {"pair.failedDetail", linkText("pair.errorDetail")},
              {"pair.retry", linkText("pair.retry")}}},
            {"failed-invalidProof",
             [=, this] { return preview(TablePhase::Failed{PairingError::invalidProof}); },
             "link.badge.plus",
             "pair.title",
             "pair.failedPage",
             {{"pair.failedTitle", linkText("pair.errorTitle")},
              {"pair.failedDetail", linkText("pair.invalidProof")},
              {"pair.retry", linkText("pair.retry")}}},
            {"failed-denied",
             [=, this] { return preview(TablePhase::Failed{PairingError::denied}); },
             "link.badge.plus",
             "pair.title",
             "pair.failedPage",
             {{"pair.failedTitle", linkText("pair.errorTitle")},
              {"pair.failedDetail", linkText("pair.errorDetail")},
              {"pair.retry", linkText("pair.retry")}}},
            {"failed-joining",
             [this] { return failedWhileJoining(); },
             "link.badge.plus",
             "group.join",
             "pair.failedPage",
             {{"pair.failedTitle", linkText("pair.errorTitle")},
              {"pair.failedDetail", linkText("group.joinError")},
              {"pair.retry", linkText("group.pasteNew")}}},
            {"joinInput",
             [] {
                 // A preview starts on the invitation; beginJoining() then takes it to the paste
                 // step and changes the title from "pair.title" to "group.join".
                 auto model = DevicePairingModel::preview(false);
                 model->beginJoining();
                 return model;
             },
             "laptopcomputer.and.ipad",
             "group.join",
             "group.joinInputPage",
             {{"group.joinInputTitle", linkText("group.joinInputTitle")},
              {"group.pasteDetail", linkText("group.pasteDetail")},
              {"group.paste", linkText("group.paste")}},
             {"group.invalidInvitation"}},
            {"joinReady",
             [=, this] { return preview(TablePhase::JoinReady{invitation}); },
             "laptopcomputer.and.ipad",
             "pair.title",
             "group.joinReadyPage",
             {{"group.hostName", QString::fromStdString(invitation.hostName)},
              {"group.joinDetail", linkText("group.joinDetail")},
              {"group.join", linkText("group.join")}},
             {"group.replaceEmptyDetail"}},
            {"joinWaiting",
             [=, this] { return preview(TablePhase::JoinWaiting{claimant}); },
             "laptopcomputer.and.ipad",
             "pair.title",
             "group.joinWaitingPage",
             {{"group.waiting", linkText("group.waiting")},
              {"group.code", QStringLiteral("482 317")},
              {"pair.confirmDetail", linkText("pair.confirmDetail")}}},
        };
    }
};

// Walks the table with a new model and a new sheet per step. The checks go from the frame of the
// sheet to its single page, then to the controls shown and hidden on it, and end with the footer.
TEST_F(DevicePairingPhaseTable, EachStepShowsItsIconTitlePageAndTexts) {
    for (const auto& step : cases()) {
        SCOPED_TRACE(step.name);
        // Declared before the view, so it is destroyed after it and the view does not outlive the
        // model it was given.
        auto model = step.make();
        auto view = present(*model);
        auto& content = view->content();
        EXPECT_EQ(content.icon().symbolName(), step.symbol);
        EXPECT_EQ(content.header().title().text(), linkText(step.title));
        EXPECT_EQ(view->windowTitle(), linkText(step.title));
        // Stops the test here on null, because the checks below dereference the page.
        ASSERT_NE(content.shownPage(), nullptr);
        EXPECT_EQ(content.shownPage()->objectName(), step.page);
        // One page at a time.
        int shown = 0;
        // Finds the pages at any depth by the end of their object names. isVisibleTo() asks
        // whether a page would show if the content did, so the count does not depend on the window
        // being on screen.
        for (const auto* page : content.findChildren<QWidget*>(QRegularExpression("Page$")))
            shown += page->isVisibleTo(&content);
        EXPECT_EQ(shown, 1);
        for (const auto& [name, text] : step.texts)
            EXPECT_EQ(testing::devicePairingShownText(*content.shownPage(), name), text) << name;
        // A hidden control must still exist. The lookup by name tells one that is hidden from one
        // that is absent or named differently, which could otherwise pass as not shown.
        for (const auto* name : step.hidden) {
            EXPECT_EQ(testing::devicePairingShownText(*content.shownPage(), name), std::nullopt) << name;
            auto* widget = content.shownPage()->findChild<QWidget*>(name);
            ASSERT_NE(widget, nullptr) << name;
            EXPECT_FALSE(widget->isVisibleTo(&content)) << name;
        }
        // The footer, and the preview notice exactly for preview models.
        EXPECT_TRUE(content.footer().privacy().isVisibleTo(&content));
        EXPECT_EQ(content.footer().privacy().text(), linkText("pair.privacy"));
        EXPECT_EQ(content.footer().privacy().symbolName(), "lock.shield");
        // Both outcomes are covered: "failed-joining" runs on a live model, where the notice must
        // be hidden, and the other steps run on previews.
        EXPECT_EQ(content.footer().previewNotice().isVisibleTo(&content), model->isPreview());
        // The notice keeps its text even in the step where it is hidden.
        EXPECT_EQ(content.footer().previewNotice().text(), linkText("preview.notice"));
        // Comes after the checks because it changes the view: it shows and resizes the sheet to
        // the column width, once in the light and once in the dark look.
        testing::saveLinkCardScreenshots(*view, std::string("PairingSheet-") + step.name,
                                         DevicePairingSheetContent::columnWidth);
    }
}

// Checks the parts that stay the same from step to step, on the approval preview, since the phase
// table looks just at the symbol's name and the title's text.
TEST_F(DevicePairingPhaseTable, TheHeaderAndIconAreBuiltAsTheSheetAsks) {
    auto model = DevicePairingModel::preview(true);
    auto view = present(*model);
    auto& content = view->content();
    EXPECT_EQ(content.header().title().font().weight(), QFont::DemiBold);
    auto& close = content.header().closeButton();
    // The button has an icon and no text, so its accessible name is all that a screen reader has
    // to announce.
    EXPECT_TRUE(close.text().isEmpty());
    EXPECT_FALSE(close.icon().isNull());
    EXPECT_EQ(close.accessibleName(), linkText("common.dismiss"));
    EXPECT_EQ(linkButtonStyle(close), LinkButtonStyle::plain);
    EXPECT_TRUE(close.isEnabled());

    const auto* tile = content.icon().shownTile();
    // Everything below reads through the tile, so a missing one ends the test instead of crashing
    // it.
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(content.icon().size(), QSize(64, 64));
    EXPECT_EQ(tile->symbol().pointSize, 34);
    EXPECT_EQ(tile->symbol().weight, SymbolWeight::medium);
    EXPECT_EQ(tile->foreground(), VantelyTheme::accent());
    ASSERT_TRUE(tile->tile());
    EXPECT_EQ(tile->tile()->cornerRadius, 26);
    // The tolerance is one step of an 8-bit colour channel. An alpha of 0.08 is 20.4 of 255;
    // stored as 20 it reads back as about 0.0784, which is 0.0016 off and within the allowed
    // 0.0039.
    EXPECT_NEAR(tile->tile()->fill.alphaF(), 0.08, 1.0 / 255);
}

// Checks how the same code is shown and spoken to both sides: in a box on the owner's approval
// page, and as a plain label on the joiner's waiting page.
TEST_F(DevicePairingPhaseTable, TheOwnersCodeBoxIsReadCharacterByCharacter) {
    auto model = DevicePairingModel::preview(true);
    auto view = present(*model);
    auto& page = view->content().approvalPage();
    auto& box = page.codeBox();
    EXPECT_EQ(box.codeLabel().text(), "482 317");
    // A space goes between every two characters, and the gap in "482 317" is itself a character.
    // Between 2 and 3 there are thus three spaces: one added, the gap, one added.
    EXPECT_EQ(box.accessibleName(), "4 8 2   3 1 7");
    const auto font = box.codeLabel().font();
    EXPECT_EQ(font.pointSizeF(), 44);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    EXPECT_EQ(font.letterSpacing(), 3);
    // The type gives the 3 above its meaning: with absolute spacing it is a distance in pixels,
    // while with percentage spacing it would be a share of the normal spacing.
    EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
    // The box spans the column inside the sheet's padding.
    EXPECT_EQ(box.width(), DevicePairingSheetContent::columnWidth - 2 * DevicePairingSheetContent::padding);
    EXPECT_EQ(box.layout()->contentsMargins(), QMargins(24, 24, 24, 24));
    EXPECT_EQ(linkButtonStyle(page.allowButton()), LinkButtonStyle::borderedProminent);
    EXPECT_EQ(linkButtonStyle(page.notMineButton()), LinkButtonStyle::destructive);
    // The four bytes after the A are one character in UTF-8 but two units in a QString. Spacing
    // unit by unit would cut that pair apart, so the split has to go by whole characters.
    EXPECT_EQ(devicePairingSpokenCode("A\xF0\x9F\x94\x91"), QString::fromUtf8("A \xF0\x9F\x94\x91"));
    EXPECT_EQ(devicePairingSpokenCode(""), QString());

    // The joiner's side of the same pairing, staged with the test claimant, must show and speak
    // the code in the same way so that the two screens can be compared.
    auto waiting =
        DevicePairingModel::preview(TablePhase{TablePhase::JoinWaiting{testing::devicePairingTestClaimant()}}, nullptr);
    auto claimantView = present(*waiting);
    auto& code = claimantView->content().joinWaitingPage().code();
    EXPECT_EQ(code.accessibleName(), "4 8 2   3 1 7");
    EXPECT_EQ(code.font().pointSizeF(), 44);
    // QFontInfo describes the font that was really matched, whereas QFont would merely repeat what
    // was asked for.
    EXPECT_TRUE(QFontInfo(code.font()).fixedPitch());
}

// Compares the page with the model's own QR image and expiry date, then shows the same invitation
// without an image to check that the card is left out.
TEST_F(DevicePairingPhaseTable, TheInvitationShowsItsCodeAndExpiry) {
    auto model = DevicePairingModel::preview(false);
    auto view = present(*model);
    auto& page = view->content().invitationPage();
    ASSERT_NE(page.code(), nullptr);
    EXPECT_TRUE(page.code()->isVisibleTo(&page));
    EXPECT_EQ(page.code()->size(), QSize(DevicePairingInvitationPage::codeSide, DevicePairingInvitationPage::codeSide));
    // Compared with the model's image and not with the widget, whose side is fixed at codeSide
    // whatever the image measures.
    EXPECT_EQ(page.code()->image().width(), static_cast<int>(model->qrImage()->width()));
    // The code stands between the explanation and the expiry.
    EXPECT_LT(page.detail().geometry().bottom(), page.code()->geometry().top());
    // The expiry's corner is mapped into the page's coordinates, because geometry() is relative to
    // the direct parent and would mislead if the expiry sits in a nested widget.
    EXPECT_LT(page.code()->geometry().bottom(), page.expiry().mapTo(&page, QPoint()).y());
    // as() gives null when the model is in another phase. The pointer leads into the model's own
    // phase, so the model has to stay alive and on this step while it is used.
    const auto* invitation = model->phase().as<TablePhase::Invitation>();
    ASSERT_NE(invitation, nullptr);
    EXPECT_EQ(page.expiry().date(), invitation->preview.expiresAt);
    EXPECT_EQ(linkButtonStyle(page.copyButton()), LinkButtonStyle::bordered);

    // Without a code the page holds no card.
    auto without = DevicePairingModel::preview(TablePhase{TablePhase::Invitation{*invitation}}, nullptr);
    // This second sheet gets a copy of the same invitation, so the missing image is the one thing
    // that sets it apart from the first.
    auto plain = present(*without);
    EXPECT_EQ(plain->content().invitationPage().code(), nullptr);
    // Looking the card up by name as well shows that none was built and hidden somewhere in the
    // page.
    EXPECT_EQ(plain->content().invitationPage().findChild<QWidget*>("pair.qrCode"), nullptr);
}

// The note about replacing the group depends on the model handed to render(), not on the phase,
// which is a JoinReady with the test invitation both times.
TEST_F(DevicePairingPhaseTable, AGroupThisComputerStillHasIsNamedBeforeJoining) {
    // No preview stages a link while holding a group, so the page is set
    // from the group preview directly.
    auto grouped = DevicePairingModel::previewWithGroup();
    DevicePairingJoinReadyPage page({});
    page.render(*grouped, TablePhase::JoinReady{testing::devicePairingTestInvitation()});
    // The page itself is not put on screen, so isVisible() would be false either way. isHidden()
    // gives the note's own state.
    EXPECT_FALSE(page.replaceNote().isHidden());
    EXPECT_EQ(page.replaceNote().text(), linkText("group.replaceEmptyDetail"));
    auto alone = DevicePairingModel::preview(false);
    // Renders the same page again with a model that has no group. This makes sure render() also
    // takes the note away and does not merely add it.
    page.render(*alone, TablePhase::JoinReady{testing::devicePairingTestInvitation()});
    EXPECT_TRUE(page.replaceNote().isHidden());
}

// The sheet keeps its width of 480 and takes its height from the step shown. The test measures it
// on the invitation and again after going to the shorter paste step.
TEST_F(DevicePairingPhaseTable, TheSheetIsAWindowModalDialogThatFollowsItsContentsHeight) {
    auto model = DevicePairingModel::preview(false);
    auto view = present(*model);
    EXPECT_EQ(view->windowModality(), Qt::WindowModal);
    EXPECT_EQ(view->parentWidget(), &window);
    EXPECT_EQ(view->width(), 480);
    auto& content = view->content();
    EXPECT_EQ(content.layout()->contentsMargins(), QMargins(24, 24, 24, 24));
    EXPECT_EQ(content.layout()->spacing(), 20);
    const int inviting = view->height();
    EXPECT_EQ(inviting, view->heightForWidth(480));
    // Everything fits: the footer ends inside the sheet.
    EXPECT_LE(content.footer().geometry().bottom(), view->height() - DevicePairingSheetContent::padding);

    // The paste step has no code to show: the sheet shrinks to it.
    model->beginJoining();
    // The new height arrives with later events, not within beginJoining(), so the test runs the
    // event loop until the sheet is shorter than before.
    EXPECT_TRUE(testing::processEventsUntil([&] { return view->height() < inviting; }));
    EXPECT_EQ(view->height(), view->heightForWidth(480));
    EXPECT_EQ(view->width(), 480);
}

// Places the sheet partly below the screen's usable area and then changes its step. The sheet must
// come back inside by moving straight up, without passing the top edge.
TEST_F(DevicePairingPhaseTable, ASheetThatRunsPastTheBottomOfItsScreenMovesUpWhenItsStepChanges) {
    auto model = testing::devicePairingTestLiveModel(bench);
    model->beginJoining();
    auto view = present(*model);
    // The usable area leaves out panels and task bars. Placing the top at bottom - height + 40
    // puts the sheet's last row 39 pixels below it, since a rectangle's bottom is top + height -
    // 1.
    const QRect room = view->screen()->availableGeometry();
    // As low as a sheet placed while its step was short lies once it has grown.
    view->move(room.left() + 10, room.bottom() - view->height() + 40);
    // Confirms that the sheet really hangs over the edge first. Had the window system pulled it
    // back already, the final check would pass without the sheet having moved itself.
    ASSERT_TRUE(testing::processEventsUntil([&] { return view->frameGeometry().bottom() > room.bottom(); }));
    // Without a service the attempt fails at once: another step, another height.
    bench.play([&]() -> runtime::asio::awaitable<void> { co_await model->startInvitation(); });
    // Waits for the new page before looking at the position, as the step change is what should set
    // off the move.
    ASSERT_TRUE(testing::processEventsUntil([&] { return view->content().shownPage() == &view->content().failedPage(); }));
    EXPECT_TRUE(testing::processEventsUntil([&] { return view->frameGeometry().bottom() <= room.bottom(); }))
        << view->frameGeometry().bottom() << " past " << room.bottom();
    // Moving up must stop at the top of the usable area, or the header with its close button would
    // leave the screen.
    EXPECT_GE(view->frameGeometry().top(), room.top());
    EXPECT_EQ(view->frameGeometry().left(), room.left() + 10) << "it moves up, not aside";
}

// Runs one finished pairing against each combination of setup state and worker presentation, and
// collects the button keys that come up.
TEST_F(DevicePairingPhaseTable, TheSuccessButtonNamesTheNextStepOfEachSetupState) {
    // Every setup state and persistent-access presentation a preview imitates.
    std::set<std::string> shownKeys;
    auto complete = preview(TablePhase::Complete{"Tolvane\u2019s iPad"});
    for (const auto setup : allCases<SetupPreview>()) {
        for (const auto worker : allCases<PersistentAccessPresentation>()) {
            SCOPED_TRACE(std::string(caseName(setup)) + " " + std::string(caseName(worker)));
            // The application is declared before the view that receives its raw pointer, so it
            // outlives that view at the end of each round.
            auto application = bench.makePreview(setup, worker);
            // The expected wording comes from the same rule functions, so this test proves that
            // the page follows the rules. Whether the rules are right is checked row by row in the
            // DevicePairingSheetRules tests.
            const auto pending = devicePairingPendingAccessAction(LinkStatusPresentation::primaryAction(*application));
            auto view = present(*complete, application.get());
            auto& page = view->content().completePage();
            EXPECT_EQ(page.doneButton().text(), linkText(devicePairingDoneTextKey(pending)));
            EXPECT_EQ(page.detail().text(), linkText(devicePairingSuccessDetailKey(pending)));
            shownKeys.insert(std::string(devicePairingDoneTextKey(pending)));
        }
    }
    // Keeps the loop from passing emptily: if the previews all led to "common.done", each
    // comparison above could still hold. The set is the seven button keys found in the rules table
    // below.
    EXPECT_EQ(shownKeys, (std::set<std::string>{"common.done", "worker.approve", "native.setup.action", "native.retry",
                                                "persistent.enable", "persistent.resume", "worker.retry"}));
}

// Actions outside the six that pass through as pending leave the button at "common.done". A
// pending one is returned unchanged and gives the button its own text, with one shared detail for
// all six.
TEST(DevicePairingSheetRules, OnlyTheStepsThatKeepThisComputerReachableAreHandedOn) {
    struct Case {
        // What the application would offer as its main action; nullopt stands for no action.
        std::optional<LinkPrimaryAction> primary;
        // The part of it the success page takes over, or nullopt when the page simply finishes.
        std::optional<LinkPrimaryAction> pending;
        const char* doneKey;
        const char* detailKey;
    };
    using Action = LinkPrimaryAction;
    const Case cases[] = {
        {std::nullopt, std::nullopt, "common.done", "pair.successDetail"},
        {Action::addDevice, std::nullopt, "common.done", "pair.successDetail"},
        {Action::retrySetup, std::nullopt, "common.done", "pair.successDetail"},
        {Action::pause, std::nullopt, "common.done", "pair.successDetail"},
        {Action::approve, Action::approve, "worker.approve", "pair.successNeedsAccess"},
        {Action::openSharingSettings, Action::openSharingSettings, "native.setup.action", "pair.successNeedsAccess"},
        {Action::retryNativeCheck, Action::retryNativeCheck, "native.retry", "pair.successNeedsAccess"},
        {Action::enable, Action::enable, "persistent.enable", "pair.successNeedsAccess"},
        {Action::resume, Action::resume, "persistent.resume", "pair.successNeedsAccess"},
        {Action::retryEnable, Action::retryEnable, "worker.retry", "pair.successNeedsAccess"},
    };
    // One row for each action and one for none: nine actions and ten rows. An action added to the
    // enum fails here until it has a row of its own.
    EXPECT_EQ(std::size(cases), allCases<LinkPrimaryAction>().size() + 1);
    for (const auto& [primary, pending, doneKey, detailKey] : cases) {
        SCOPED_TRACE(primary ? std::string(caseName(*primary)) : "none");
        EXPECT_EQ(devicePairingPendingAccessAction(primary), pending);
        EXPECT_EQ(devicePairingDoneTextKey(pending), doneKey);
        EXPECT_EQ(devicePairingSuccessDetailKey(pending), detailKey);
    }
    // The cast selects the overload that takes an application model. Without an application there
    // is nothing pending.
    EXPECT_EQ(devicePairingPendingAccessAction(static_cast<const LinkApplicationModel*>(nullptr)), std::nullopt);
}

// For the owner the error picks the title or the detail: expired changes the title, invalidProof
// the detail, and the other errors listed get the general pair. For a joiner the error affects the
// title alone; detail and button come from the role.
TEST(DevicePairingSheetRules, AFailureIsWordedByItsErrorAndTheRole) {
    struct Case {
        PairingError error;
        bool joining;
        DevicePairingFailureKeys keys;
    };
    const Case cases[] = {
        {PairingError::expired, false, {"pair.expired", "pair.errorDetail", "pair.retry"}},
        {PairingError::invalidProof, false, {"pair.errorTitle", "pair.invalidProof", "pair.retry"}},
        {PairingError::denied, false, {"pair.errorTitle", "pair.errorDetail", "pair.retry"}},
        {PairingError::unavailable, false, {"pair.errorTitle", "pair.errorDetail", "pair.retry"}},
        {PairingError::expired, true, {"pair.expired", "group.joinError", "group.pasteNew"}},
        {PairingError::invalidProof, true, {"pair.errorTitle", "group.joinError", "group.pasteNew"}},
        {PairingError::conflict, true, {"pair.errorTitle", "group.joinError", "group.pasteNew"}},
    };
    for (const auto& [error, joining, keys] : cases) {
        // Error and role together name the row, since the same error appears in the table for both
        // roles.
        SCOPED_TRACE(::testing::Message() << caseName(error) << joining);
        EXPECT_EQ(devicePairingFailureKeys(error, joining), keys);
    }
    EXPECT_EQ(devicePairingTitleKey(true), "group.join");
    EXPECT_EQ(devicePairingTitleKey(false), "pair.title");
}

// Goes through the choices of target in turn: no application, an application without a group, and
// one whose group already has two devices.
TEST(DevicePairingSheetRules, APastedLinkGoesToAGroupOfAtMostOneDevice) {
    testing::LinkApplicationBench bench;
    auto sheetModel = DevicePairingModel::preview(false);
    // With no application to ask, the sheet's own model receives the link.
    EXPECT_EQ(devicePairingJoinTarget(*sheetModel, nullptr), sheetModel.get());

    auto ungrouped = bench.make(bench.services(testing::devicePairingTestLiveModel(bench)));
    // Once there is an application, its pairing model is chosen over the one the sheet was given.
    EXPECT_EQ(devicePairingJoinTarget(*sheetModel, ungrouped.get()), &ungrouped->pairing());

    auto grouped = bench.makeWithGroup();
    // Makes sure the group really has two members, so that the null target below is due to its
    // size.
    ASSERT_EQ(grouped->pairing().group()->members.size(), 2u);
    EXPECT_EQ(devicePairingJoinTarget(grouped->pairing(), grouped.get()), nullptr);
}

}  // namespace
}  // namespace vantely
