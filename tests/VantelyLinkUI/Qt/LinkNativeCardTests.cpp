/*
 * Puts a scripted sharing readiness into an application model, draws the card over it and compares
 * what the card shows with what the model holds. The readiness has to be stored by a finished
 * check before the words can follow it, so the tests play checkNativeService() first and build the
 * card afterwards. One test holds a check open with a gate shared between the test and the model,
 * which makes the time between click and result visible. The others cover the fixed parts of the
 * card, the settings link and the previews, where clicks must have no effect.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkNativeCard.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/VantelyLinkUI/Qt/LinkCardTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

// The Screen Sharing card of the settings: the words for each readiness,
// when the check again and the note show, what the buttons call, and the
// preview's disabled buttons.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using NativeCardVerification = NativeSharingReadiness::Verification;

/// A live model whose readiness reads wait, while `held` is set, for it.
struct NativeCardGate {
    // Empty lets reads pass straight through. Copies of a completion share one state, so resuming
    // any copy releases a read that waits on another.
    std::optional<runtime::Completion<>> held;
};

// Wraps the bench's readiness read with the gate and leaves the other services as they are. The
// gate is held by shared pointer because the test changes it after the model has been built.
std::shared_ptr<LinkApplicationModel> gatedNativeCardModel(testing::LinkApplicationBench& bench,
                                                           const std::shared_ptr<NativeCardGate>& gate) {
    auto services = bench.services(DevicePairingModel::previewWithGroup());
    // The capture copies the original function before the assignment replaces it; calling
    // services.readNative from inside would recurse without end.
    services.readNative = [read = services.readNative, gate]() -> asio::awaitable<NativeSharingReadiness> {
        // Waits on its own copy, so the test can reset the gate while this read is suspended. The
        // real read starts only after the wait and therefore returns the readiness as scripted at
        // the time of release.
        if (auto held = gate->held) co_await held->wait();
        auto readiness = co_await read();
        co_return readiness;
    };
    return bench.make(std::move(services));
}

// One row of the table: the scripted service status and verification, then the text key expected
// and whether the check again and the note show.
struct NativeCardCase {
    std::string name;
    NativeScreenSharingStatus service;
    NativeCardVerification verification;
    const char* key;
    bool retry;
    bool note;
};

TEST(LinkNativeCardTests, TheReadinessChoosesTheWordsTheCheckAgainAndTheNote) {
    using Status = NativeScreenSharingStatus;
    // The retry button appears exactly with the words "native.unverified", reached either by a
    // failed verification or by the service status itself. The note shows in each case but the
    // verified one, where nothing is left to wait for.
    const std::vector<NativeCardCase> cases{
        {"listenerVerified", Status::listenerDetected, NativeCardVerification::verified, "native.ready", false, false},
        {"listenerUnverified", Status::listenerDetected, NativeCardVerification::unverified, "native.unverified", true,
         true},
        {"notDetectedUnchecked", Status::notDetected, NativeCardVerification::unchecked, "native.setup.instructions",
         false, true},
        {"notDetectedUnverified", Status::notDetected, NativeCardVerification::unverified, "native.unverified", true,
         true},
        {"unchecked", Status::unchecked, NativeCardVerification::unchecked, "native.unchecked", false, true},
        {"listenerUnchecked", Status::listenerDetected, NativeCardVerification::unchecked, "native.detected", false,
         true},
        {"serverUnverified", Status::unverified, NativeCardVerification::unchecked, "native.unverified", true, true},
    };
    for (const auto& [name, service, verification, key, retry, note] : cases) {
        SCOPED_TRACE(name);
        // A new bench for each case keeps the script and the stored readiness of one case out of
        // the next.
        testing::LinkApplicationBench bench;
        bench.script->readiness = {.service = service,
                                   .guest = NativeSharingReadiness::Guest::available,
                                   .verification = verification,
                                   .guestConsentOffered = std::nullopt};
        const auto model = bench.makeWithGroup();
        // Runs one check to its end, so the model already holds the scripted readiness when the
        // card draws for the first time.
        bench.play([&]() -> asio::awaitable<void> { co_await model->checkNativeService(); });
        LinkNativeCard card(*model);
        testing::fitLinkCard(card);

        EXPECT_EQ(card.detailText().text(), linkText(key));
        EXPECT_EQ(card.retryButton().isVisible(), retry);
        // Holds for the hidden button too: visibility depends on the readiness, while being
        // enabled depends on whether a check is running or the model is a preview.
        EXPECT_TRUE(card.retryButton().isEnabled());
        EXPECT_TRUE(card.settingsButton().isVisible());
        EXPECT_TRUE(card.settingsButton().isEnabled());
        EXPECT_EQ(card.autoCheckNote().isVisible(), note);
        testing::saveLinkCardScreenshots(card, "NativeCard-" + name);
    }
}

TEST(LinkNativeCardTests, TheCardShowsItsTitleSymbolAndControls) {
    testing::LinkApplicationBench bench;
    const auto model = bench.makeWithGroup();
    LinkNativeCard card(*model);
    testing::fitLinkCard(card);

    EXPECT_EQ(card.card().header().text(), linkText("native.title"));
    EXPECT_EQ(card.card().header().symbolName(), "display");
    // The object names are part of what other code can look up, so they are checked against the
    // accessors instead of being trusted to match.
    EXPECT_EQ(card.findChild<QPushButton*>("native.retry"), &card.retryButton());
    EXPECT_EQ(card.findChild<QPushButton*>("native.settings"), &card.settingsButton());
    EXPECT_EQ(card.findChild<VantelyFormText*>("native.detail"), &card.detailText());
    EXPECT_EQ(card.retryButton().text(), linkText("native.retry"));
    EXPECT_EQ(card.settingsButton().text(), linkText("native.settings"));
    EXPECT_EQ(linkButtonStyle(card.retryButton()), LinkButtonStyle::bordered);
    EXPECT_EQ(linkButtonStyle(card.settingsButton()), LinkButtonStyle::bordered);
    EXPECT_EQ(card.autoCheckNote().text(), linkText("native.autoCheck"));
    EXPECT_EQ(card.autoCheckNote().font(), VantelyTypography::caption());
    // The buttons keep their own width at the card's leading edge.
    EXPECT_LT(card.settingsButton().width(), card.width() / 2);
    EXPECT_EQ(card.settingsButton().geometry().left(), card.detailText().geometry().left());
}

TEST(LinkNativeCardTests, CheckingAgainIsDisabledUntilTheNewReadinessIsStored) {
    testing::LinkApplicationBench bench;
    bench.script->readiness.verification = NativeCardVerification::unverified;
    const auto gate = std::make_shared<NativeCardGate>();
    const auto model = gatedNativeCardModel(bench, gate);
    // The gate is still empty, so this first check passes through and stores the unverified
    // readiness that makes the retry button show.
    bench.play([&]() -> asio::awaitable<void> { co_await model->checkNativeService(); });
    LinkNativeCard card(*model);
    testing::fitLinkCard(card);
    ASSERT_TRUE(card.retryButton().isVisible());
    ASSERT_TRUE(card.retryButton().isEnabled());

    // Closed before the click, so the second check stops inside the read. The script already holds
    // the new answer, which proves that the old words stay because the check is unfinished.
    gate->held = runtime::Completion<>();
    bench.script->readiness.verification = NativeCardVerification::verified;
    card.retryButton().click();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return !card.retryButton().isEnabled();
    }));
    EXPECT_TRUE(model->isCheckingNativeService());
    EXPECT_EQ(card.detailText().text(), linkText("native.unverified")) << "the words wait for the new readiness";

    // Copied before the reset, since the gate's own copy is gone afterwards. Resetting before
    // resuming means a later read would find no gate and not wait.
    const auto held = *gate->held;
    gate->held.reset();
    held.resume();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return card.detailText().text() == linkText("native.ready");
    }));
    EXPECT_FALSE(model->isCheckingNativeService());
    EXPECT_FALSE(card.retryButton().isVisible());
    EXPECT_FALSE(card.autoCheckNote().isVisible());
    // One read came from the check before the card was made and one from the click, so drawing the
    // card starts none of its own.
    EXPECT_EQ(bench.script->count("readiness"), 2);
}

TEST(LinkNativeCardTests, TheSettingsButtonOpensTheSharingSettings) {
    testing::LinkApplicationBench bench;
    const auto model = bench.makeWithGroup();
    LinkNativeCard card(*model);
    testing::fitLinkCard(card);

    card.settingsButton().click();
    EXPECT_EQ(bench.desktop.openedURLs,
              std::vector<std::string>{std::string(LinkApplicationModel::sharingSettingsURL)});
    // No check was played in this test, so any recorded call would have come from building the
    // card or from the settings button.
    EXPECT_TRUE(bench.script->calls.empty()) << "no readiness check";
}

TEST(LinkNativeCardTests, APreviewDisablesBothButtons) {
    for (const auto setup : {SetupPreview::unverified, SetupPreview::screenSharing, SetupPreview::ready}) {
        SCOPED_TRACE(caseName(setup));
        testing::LinkApplicationBench bench;
        const auto model = bench.makePreview(setup);
        LinkNativeCard card(*model);
        testing::fitLinkCard(card);

        // Only the unverified preview has words that call for a retry; the button is disabled
        // there as well, so showing and enabling are tested apart.
        EXPECT_EQ(card.retryButton().isVisible(), setup == SetupPreview::unverified);
        EXPECT_FALSE(card.retryButton().isEnabled());
        EXPECT_TRUE(card.settingsButton().isVisible());
        EXPECT_FALSE(card.settingsButton().isEnabled());
        // QAbstractButton::click() does nothing on a disabled button, so no address may be opened
        // even after the loop has run.
        card.settingsButton().click();
        card.retryButton().click();
        bench.settle();
        EXPECT_TRUE(bench.desktop.openedURLs.empty());
        if (setup == SetupPreview::unverified) testing::saveLinkCardScreenshots(card, "NativeCardPreviewUnverified");
    }
}

}  // namespace
}  // namespace vantely
