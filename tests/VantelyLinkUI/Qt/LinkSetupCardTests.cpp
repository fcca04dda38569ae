/*
 * Builds a LinkSetupCard over an application model from a LinkApplicationBench, sizes it with
 * fitLinkCard, and compares its widgets with the model's state. Preview models are fixed fixtures
 * for the wording and for choosing between the two blocks. The retry tests instead run
 * prepareMac() on models built over the bench's scripted services, then click the button and watch
 * the second preparation. Model work advances when the bench runs, while the card follows through
 * Qt events, so the waits on a click pump both.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkSetupCard.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/ObservedChanges.hpp"
#include "tests/VantelyLinkUI/Qt/LinkCardTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

// The card shown until this computer is prepared: its words, when it shows
// the failure with a retry rather than the working row, and the retry's
// enabling and what it runs.

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Whether the card shows the failure block (and not the working row).
bool setupCardShowsFailure(const LinkSetupCard& card) {
    // The message and its button must appear together, and the working row exactly when they do
    // not. These are non-fatal checks, so a mixed state is reported and the message's visibility
    // is still returned. Qt's isVisible() also needs visible ancestors, so the card has to be on
    // screen before this is called.
    EXPECT_EQ(card.failedText().isVisible(), card.retryButton().isVisible());
    EXPECT_NE(card.failedText().isVisible(), card.progressRow().isVisible());
    return card.failedText().isVisible();
}

TEST(LinkSetupCardTests, TheCardWordsTheStepUnderItsTitleAndStars) {
    testing::LinkApplicationBench bench;
    const auto model = bench.makePreview(SetupPreview::preparing);
    LinkSetupCard card(*model);
    testing::fitLinkCard(card);

    EXPECT_EQ(card.card().header().text(), linkText("setup.title"));
    EXPECT_EQ(card.card().header().symbolName(), "sparkles");
    EXPECT_EQ(card.detailText().text(), linkText("setup.detail"));
    EXPECT_EQ(card.detailText().objectName(), "setup.detail");
    EXPECT_EQ(card.failedText().text(), linkText("setup.failed"));
    EXPECT_EQ(card.retryButton().text(), linkText("setup.retry"));
    // The object name has to lead to the same button as the accessor, since a lookup by name could
    // otherwise find another one.
    EXPECT_EQ(card.findChild<QPushButton*>("setup.retry"), &card.retryButton());
    EXPECT_EQ(linkButtonStyle(card.retryButton()), LinkButtonStyle::borderedProminent);

    ASSERT_FALSE(setupCardShowsFailure(card));
    auto* working = card.progressRow().findChild<VantelyFormText*>("setup.working");
    // Fatal, because the next check dereferences the pointer.
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(working->text(), linkText("setup.working"));
    EXPECT_NE(card.progressRow().findChild<VantelyButtonLoadingIndicator*>(), nullptr);
    // The detail wraps within the card rather than widening it.
    EXPECT_LE(card.detailText().geometry().right(), card.width() - LinkCard::padding);
    testing::saveLinkCardScreenshots(card, "SetupCardWorking");
}

/// A preview fixture and what the card shows for it; a preview's retry is
/// always disabled.
struct SetupCardPreviewCase {
    std::string name;
    // When set, the bench builds the model from this fixture and `problem` is not read; when
    // empty, the model comes from a snapshot carrying `problem`.
    std::optional<SetupPreview> setup;
    std::optional<LinkProblem> problem;
    bool failure;
};

TEST(LinkSetupCardTests, OnlyAMissingIdentityOrAnOfflineGroupShowsTheFailure) {
    std::vector<SetupCardPreviewCase> cases{
        {"preparing", SetupPreview::preparing, std::nullopt, false},
        {"offline", SetupPreview::offline, std::nullopt, true},
        {"noProblem", std::nullopt, std::nullopt, false},
    };
    // Adds one case for each LinkProblem, so a newly added problem is expected to keep the working
    // row unless this condition is changed too. Only identityUnavailable expects the failure
    // block.
    for (const auto problem : allCases<LinkProblem>())
        cases.push_back(
            {std::string(caseName(problem)), std::nullopt, problem, problem == LinkProblem::identityUnavailable});

    for (const auto& [name, setup, problem, failure] : cases) {
        SCOPED_TRACE(name);
        testing::LinkApplicationBench bench;
        std::shared_ptr<LinkApplicationModel> model;
        if (setup) {
            model = bench.makePreview(*setup);
        } else {
            LinkSnapshot snapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
            snapshot.problem = problem;
            model = LinkApplicationModel::preview(std::move(snapshot), PersistentAccessPresentation::available, nullptr,
                                                  bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
        }
        LinkSetupCard card(*model);
        testing::fitLinkCard(card);

        EXPECT_EQ(setupCardShowsFailure(card), failure);
        EXPECT_FALSE(card.retryButton().isEnabled());
        // QAbstractButton::click() does nothing on a disabled button. Settling the bench
        // afterwards gives any preparation started by mistake the chance to show up as a call in
        // the script.
        if (failure) {
            card.retryButton().click();
            bench.settle();
            EXPECT_FALSE(model->isPreparingMac());
            EXPECT_TRUE(bench.script->calls.empty());
        }
        if (setup == SetupPreview::offline) testing::saveLinkCardScreenshots(card, "SetupCardOfflinePreview");
    }
}

TEST(LinkSetupCardTests, ARetryIsDisabledWhileItPreparesThisComputer) {
    testing::LinkApplicationBench bench;
    // Set before the model exists, so that its first preparation already finds no identity.
    bench.script->identityAvailable = false;
    const auto model = bench.makeWithGroup();
    LinkSetupCard card(*model);
    testing::fitLinkCard(card);
    EXPECT_FALSE(setupCardShowsFailure(card)) << "nothing has failed before the first preparation";

    bench.play([&]() -> asio::awaitable<void> { co_await model->prepareMac(); });
    ASSERT_TRUE(testing::processEventsUntil([&] { return card.retryButton().isVisible(); }));
    EXPECT_EQ(model->snapshot().problem, LinkProblem::identityUnavailable);
    EXPECT_TRUE(setupCardShowsFailure(card));
    EXPECT_TRUE(card.retryButton().isEnabled());
    testing::saveLinkCardScreenshots(card, "SetupCardFailed");
    // A wrapped text needs at least heightForWidth() of its current width; anything less would cut
    // off its last line.
    for (const auto* text : {&card.detailText(), &card.failedText()})
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "never cut";

    // Holds the identity request open. Without the gate the second preparation could finish before
    // the disabled button was ever observed.
    runtime::Completion<> gate;
    bench.script->identityGate = gate;
    card.retryButton().click();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return !card.retryButton().isEnabled();
    }));
    EXPECT_TRUE(model->isPreparingMac());
    // One request came from the prepareMac() call above and one from the click, so the retry asked
    // exactly once.
    EXPECT_EQ(bench.script->count("identity"), 2);

    // Taken out of the script before the waiting request is released, so that later identity
    // requests are not held; the local gate then resumes the one already waiting.
    bench.script->identityGate.reset();
    gate.resume();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return card.retryButton().isEnabled();
    }));
    EXPECT_FALSE(model->isPreparingMac());
    EXPECT_TRUE(setupCardShowsFailure(card)) << "the identity is still unavailable";
}

TEST(LinkSetupCardTests, AGroupThatCouldNotBePreparedOffersTheRetry) {
    testing::LinkApplicationBench bench;
    const auto model = bench.make(bench.services(
        DevicePairingModel::create(nullptr, bench.desktop.platform(bench.clock.clock()), bench.clock.clock())));
    LinkSetupCard card(*model);
    testing::fitLinkCard(card);

    bench.play([&]() -> asio::awaitable<void> { co_await model->prepareMac(); });
    ASSERT_TRUE(model->isOffline());
    // With no problem in the snapshot, the failure block below can only be due to the offline
    // group, not to a missing identity.
    ASSERT_FALSE(model->snapshot().problem);
    ASSERT_TRUE(testing::processEventsUntil([&] { return card.retryButton().isVisible(); }));
    EXPECT_TRUE(setupCardShowsFailure(card));
    EXPECT_TRUE(card.retryButton().isEnabled());

    // The identity is there: the retry prepares the group again.
    testing::ObservedChanges preparing([&] { (void)model->isPreparingMac(); });
    card.retryButton().click();
    // Two changes of isPreparingMac() make one full run: it turns true when the retry starts and
    // false when it ends. Waiting for the value false alone would succeed at once, before the
    // retry had begun.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return preparing.count() == 2;
    }));
    EXPECT_FALSE(model->isPreparingMac());
    EXPECT_TRUE(setupCardShowsFailure(card));
}

}  // namespace
}  // namespace vantely
