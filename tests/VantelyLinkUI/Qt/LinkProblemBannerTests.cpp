/*
 * Draws the problem banner over a model that carries a problem and checks its words, its layout
 * and what dismissing does. Most tests use a preview model whose snapshot is given the problem
 * directly, since they need no running services. The test of clearing needs a live model instead:
 * it is started, brought to fail by the script, and shut down at the end. Clicks only send a
 * request, so the bench loop and Qt's events must both run before the snapshot is read again.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyLinkUI/LinkProblemText.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkProblemBanner.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/ObservedChanges.hpp"
#include "tests/VantelyLinkUI/Qt/LinkCardTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

// The problem row above the window's cards: the words of each problem, the
// dismiss button and what it asks of the model, and how a long text wraps.

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// A preview model whose snapshot carries `problem`.
std::shared_ptr<LinkApplicationModel> problemBannerPreview(testing::LinkApplicationBench& bench, LinkProblem problem) {
    // The problem is written into an otherwise plain snapshot, so no service has to fail for the
    // banner to have something to show.
    LinkSnapshot snapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
    snapshot.problem = problem;
    return LinkApplicationModel::preview(std::move(snapshot), PersistentAccessPresentation::available, nullptr,
                                         bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
}

/// The banner on the window's orange frame, light and dark.
void saveProblemBannerScreenshots(LinkProblemBanner& banner, const std::string& name) {
    // Serves both as the margin around the banner and as the corner radius of the frame. A banner
    // 520 wide gives a picture 520 + 2 * 16 = 552 wide.
    constexpr int inset = 16;
    for (const auto& look : {testing::componentLooks[0], testing::componentLooks[1]}) {
        testing::ScopedComponentLook scoped(look);
        // Laid out again under each look at the width it already has, because the height depends
        // on the look's font. The picture's size is taken only after this.
        testing::fitLinkCard(banner, banner.width());
        QImage picture(banner.size() + QSize(2 * inset, 2 * inset), QImage::Format_ARGB32_Premultiplied);
        picture.fill(VantelyTheme::windowBackground());
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        auto notice = linkAttentionColour();
        notice.setAlphaF(0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(notice);
        painter.drawRoundedRect(QRectF(picture.rect()), inset, inset);
        // DrawChildren alone leaves out the banner's own window background, which render() paints
        // by default and which would cover the tinted frame.
        banner.render(&painter, QPoint(inset, inset), QRegion(), QWidget::DrawChildren);
        // The painter must let go of the image before it is saved.
        painter.end();
        testing::saveScreenshot(picture, "VantelyLinkUI/cards", name + "-" + look.name);
    }
}

TEST(LinkProblemBannerTests, EveryProblemShowsItsOwnWordsBesideTheWarningAndTheDismissButton) {
    // Runs over each value of the enumeration, so a problem added later is tested without a change
    // here.
    for (const auto problem : allCases<LinkProblem>()) {
        SCOPED_TRACE(caseName(problem));
        testing::LinkApplicationBench bench;
        const auto model = problemBannerPreview(bench, problem);
        LinkProblemBanner banner(*model);
        testing::fitLinkCard(banner, 520);

        EXPECT_EQ(banner.problem(), problem);
        EXPECT_EQ(banner.text().text(), linkText(problemTextKey(problem)));
        // The check above would also pass if a missing text came back as its bare key on both
        // sides. This one requires real words for each problem.
        EXPECT_NE(banner.text().text(), QString::fromUtf8(problemTextKey(problem).data()));
        EXPECT_EQ(banner.symbol().symbol().name, "exclamationmark.circle");
        EXPECT_EQ(banner.symbol().foreground(), linkAttentionColour());

        auto* dismiss = banner.findChild<QPushButton*>("problemBanner.dismiss");
        ASSERT_EQ(dismiss, &banner.dismissButton());
        EXPECT_TRUE(dismiss->text().isEmpty()) << "shown as its icon only";
        EXPECT_EQ(dismiss->accessibleName(), linkText("common.dismiss"));
        EXPECT_EQ(dismiss->icon().name(), "xmark");
        EXPECT_FALSE(dismiss->icon().pixmap(12, 12).isNull());
        EXPECT_EQ(linkButtonStyle(*dismiss), LinkButtonStyle::plain);
        EXPECT_TRUE(dismiss->isEnabled());
        // The flexible space keeps the button at the trailing edge.
        EXPECT_EQ(dismiss->geometry().right(), banner.width() - 1);
        // One problem is enough for the pictures, as the others differ only in their words.
        if (problem == LinkProblem::nativeGuestConsentUnavailable)
            saveProblemBannerScreenshots(banner, "ProblemBanner");
    }
}

TEST(LinkProblemBannerTests, DismissingInAPreviewLeavesTheProblemInPlace) {
    testing::LinkApplicationBench bench;
    const auto model = problemBannerPreview(bench, LinkProblem::remoteAccessUnavailable);
    LinkProblemBanner banner(*model);
    testing::fitLinkCard(banner, 520);

    banner.dismissButton().click();
    // Lets a change caused by the click arrive before the snapshot is read; without this the
    // problem would still be there even if a preview did clear it.
    bench.settle();
    testing::processPendingEvents();

    EXPECT_EQ(model->snapshot().problem, LinkProblem::remoteAccessUnavailable);
    EXPECT_EQ(banner.text().text(), linkText("problem.access"));
}

TEST(LinkProblemBannerTests, DismissingTwiceClearsTheProblemOnce) {
    testing::LinkApplicationBench bench;
    bench.script->sharingProblem = LinkProblem::remoteAccessUnavailable;
    auto services = bench.services(DevicePairingModel::previewWithGroup());
    // Kept before `services` is moved into the model, because the test needs the same controller
    // to cause the problem.
    const auto controller = services.controller;
    const auto model = bench.make(std::move(services));
    model->start();
    // The preparation started by start() has to finish first, so that its own snapshot changes are
    // not mixed with those of the sharing attempt below.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return model->preparationTask().isFinished();
    }));
    bench.play([&]() -> asio::awaitable<void> { co_await controller->startTemporary(); });
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return model->snapshot().problem == LinkProblem::remoteAccessUnavailable;
    }));
    LinkProblemBanner banner(*model);
    testing::fitLinkCard(banner, 520);
    EXPECT_EQ(banner.text().text(), linkText("problem.access"));

    // Begins to count only after the problem has arrived and the banner exists, so the changes
    // that led there are left out. Reading the snapshot in the function is what makes it the
    // observed value.
    testing::ObservedChanges snapshots([&] { (void)model->snapshot(); });
    // Both clicks come before any loop turn, so the second is sent while the problem is still in
    // the snapshot.
    banner.dismissButton().click();
    banner.dismissButton().click();
    ASSERT_TRUE(testing::processEventsUntil([&] {
        bench.settle();
        return !model->snapshot().problem;
    }));
    // The second request publishes the same snapshot again, which the model
    // ignores: let it arrive before counting.
    for (int turn = 0; turn < 10; ++turn) {
        bench.settle();
        testing::processPendingEvents();
    }
    EXPECT_EQ(snapshots.count(), 1);
    // The window hides the row now; it keeps the last words meanwhile.
    EXPECT_EQ(banner.problem(), LinkProblem::remoteAccessUnavailable);
    EXPECT_EQ(banner.text().text(), linkText("problem.access"));
    // A started model is shut down while the bench can still run its loop, since both are locals
    // that end with the test.
    bench.play([&]() -> asio::awaitable<void> { co_await model->shutdown(); });
}

TEST(LinkProblemBannerTests, ALongTextWrapsAndKeepsTheButtonInside) {
    testing::LinkApplicationBench bench;
    const auto model = problemBannerPreview(bench, LinkProblem::nativeGuestConsentUnavailable);
    LinkProblemBanner banner(*model);
    constexpr int width = 220;
    testing::fitLinkCard(banner, width);

    const auto& text = banner.text();
    const auto& dismiss = banner.dismissButton();
    // At 220 pixels the symbol and the button keep their places and the text gives way by growing
    // taller: it must reach at least two line heights and still end before the button, whose right
    // edge is 219.
    EXPECT_GE(text.height(), 2 * text.fontMetrics().height()) << "wrapped onto several lines";
    EXPECT_LT(text.geometry().right(), dismiss.geometry().left());
    EXPECT_EQ(dismiss.geometry().right(), width - 1);
    EXPECT_LT(banner.symbol().geometry().right(), text.geometry().left());
    saveProblemBannerScreenshots(banner, "ProblemBannerNarrow");
}

}  // namespace
}  // namespace vantely
