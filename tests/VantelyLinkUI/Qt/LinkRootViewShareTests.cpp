// The root window over a live model whose runtime shares: the problem
// banner above the cards and the cleanup notice below them, each following
// the snapshot on its own, and the QR sheet closing once its invitation is
// no longer the one offered.

#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include <memory>
#include <variant>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/Qt/LinkProblemBanner.hpp"
#include "VantelyLinkUI/Qt/LinkQRSheet.hpp"
#include "VantelyLinkUI/Qt/LinkRootDestinationContent.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetail.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetailParts.hpp"
#include "VantelyLinkUI/Qt/LinkRootSheets.hpp"
#include "VantelyLinkUI/Qt/LinkRootView.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "tests/VantelyLinkUI/Qt/LinkRootViewTesting.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using testing::linkRootUntil;

// Runs the real window and controller over a scripted sharing runtime. Tests start and stop shares
// through the model, send guest events through `sharing.events`, and wait for the window to follow
// the resulting snapshot.
class LinkRootShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = bench.make(sharing.services(bench, DevicePairingModel::previewWithGroup()));
        view = std::make_unique<LinkRootView>(*model);
        view->resize(1000, 790);
        view->show();
        // The model prepares itself asynchronously. Waiting for the end, and then for an identity,
        // keeps the tests from starting a share on a model that isn't ready.
        ASSERT_TRUE(linkRootUntil(bench, [&] { return model->preparationTask().isFinished(); }));
        ASSERT_TRUE(model->snapshot().identity);
    }
    void TearDown() override {
        // The view was built on a reference to the model, so it has to go first.
        view.reset();
        model.reset();
    }

    /// Starts a share; its request, once the model shows it inviting.
    UUID share() {
        bench.play([&]() -> asio::awaitable<void> { co_await model->startTemporarySharing(); });
        EXPECT_TRUE(linkRootUntil(bench, [&] {
            return std::holds_alternative<TemporaryShareState::Inviting>(model->snapshot().temporaryShare.value);
        }));
        // If the share never began inviting, a random id is returned: it matches no request, and
        // the test fails at its later checks rather than by reading an empty optional.
        return model->snapshot().temporaryShare.requestID().value_or(UUID::random());
    }

    // The scripted runtime answers a stop with a pending cleanup, so the share ends while its
    // cleanup stays open until an event changes it.
    void stop() {
        bench.play([&]() -> asio::awaitable<void> { co_await model->stopTemporarySharing(); });
    }

    /// Where a part of the column starts, from its top.
    int top(const QWidget& part) const { return part.mapTo(&view->detail().column(), QPoint(0, 0)).y(); }

    testing::LinkApplicationBench bench;
    testing::LinkRootSharingRuntime sharing;
    std::shared_ptr<LinkApplicationModel> model;
    std::unique_ptr<LinkRootView> view;
};

TEST_F(LinkRootShareTest, AProblemAndAPendingCleanupShowTheBannerAboveAndTheNoticeBelow) {
    auto& detail = view->detail();
    EXPECT_TRUE(detail.bannerFrame().isHidden());
    EXPECT_TRUE(detail.cleanupNotice().isHidden());

    const auto request = share();
    stop();
    ASSERT_TRUE(linkRootUntil(bench, [&] { return model->snapshot().cleanup == LinkCleanupState::pending; }));
    // Raises a problem without touching the share or its cleanup, so the banner and the notice
    // have separate causes.
    bench.play([&]() -> asio::awaitable<void> { co_await model->controller()->reportPersistentFailure(); });
    ASSERT_TRUE(linkRootUntil(bench, [&] { return !detail.bannerFrame().isHidden(); }));
    EXPECT_FALSE(detail.cleanupNotice().isHidden());
    EXPECT_EQ(detail.cleanupNotice().text(), linkText("cleanup.pending"));
    EXPECT_EQ(detail.cleanupNotice().symbolName(), "info.circle");
    // Compares positions within the column: header, banner, cards, then notice.
    EXPECT_LT(top(detail.header()), top(detail.bannerFrame()));
    EXPECT_LT(top(detail.bannerFrame()), top(detail.content()));
    EXPECT_LT(top(detail.content()), top(detail.cleanupNotice()));
    EXPECT_EQ(detail.bannerFrame().layout()->contentsMargins(), QMargins(16, 16, 16, 16));

    // Dismissing the problem leaves the cleanup in view.
    detail.bannerFrame().banner().dismissButton().click();
    ASSERT_TRUE(linkRootUntil(bench, [&] { return detail.bannerFrame().isHidden(); }));
    EXPECT_FALSE(detail.cleanupNotice().isHidden());

    // Names the request that was stopped, since the cleanup being reported belongs to that share
    // and not to a current one.
    sharing.events.yield({LinkRuntimeEvent::CleanupUpdated{request, LinkCleanupState::uncertain}});
    ASSERT_TRUE(linkRootUntil(bench, [&] { return detail.cleanupNotice().text() == linkText("cleanup.uncertain"); }));
    EXPECT_FALSE(detail.cleanupNotice().isHidden());
}

TEST_F(LinkRootShareTest, TheQRSheetStaysWhileItsInvitationIsOfferedAndClosesWhenAGuestClaimsIt) {
    const auto request = share();
    view->state().destination.set(LinkDestination::temporary);
    // Throws if the button is missing. It is looked up once, and the wait below covers the time
    // until the window shows and enables it.
    auto& qrButton = testing::linkRootFind<QPushButton>(view->detail().content(), "temporary.qr");
    ASSERT_TRUE(linkRootUntil(bench, [&] { return qrButton.isVisible() && qrButton.isEnabled(); }));
    qrButton.click();
    const auto& sheet = view->sheets().qrSheet();
    ASSERT_TRUE(linkRootUntil(bench, [&] { return sheet.isVisible(); }));
    EXPECT_EQ(view->state().qrPresentation.get()->id, request);

    // A change of the snapshot that keeps the invitation keeps the sheet.
    bench.play([&]() -> asio::awaitable<void> { co_await model->controller()->reportPersistentFailure(); });
    ASSERT_TRUE(linkRootUntil(bench, [&] { return model->snapshot().problem.has_value(); }));
    // The sheet is expected to stay, which leaves no change to wait for; the extra rounds give a
    // wrong close time to happen.
    testing::linkRootSettle(bench);
    EXPECT_TRUE(sheet.isVisible());

    // A claim moves the share from inviting to connecting, so the invitation on the sheet is no
    // longer on offer even though the share goes on.
    sharing.events.yield({LinkRuntimeEvent::GuestClaimed{request}});
    ASSERT_TRUE(linkRootUntil(bench, [&] { return !sheet.isVisible(); }));
    EXPECT_TRUE(std::holds_alternative<TemporaryShareState::Connecting>(model->snapshot().temporaryShare.value));
    EXPECT_EQ(view->state().qrPresentation.get(), std::nullopt);
}

TEST_F(LinkRootShareTest, StoppingTheShareClosesTheQRSheet) {
    const auto request = share();
    // Opens the sheet through the state instead of the button. The id must be that of the current
    // invitation, while the image may be null because only opening and closing matter here.
    view->state().presentQRCode({.id = request, .image = nullptr}, model->snapshot().temporaryShare);
    const auto& sheet = view->sheets().qrSheet();
    ASSERT_TRUE(linkRootUntil(bench, [&] { return sheet.isVisible(); }));
    stop();
    ASSERT_TRUE(linkRootUntil(bench, [&] { return !sheet.isVisible(); }));
    EXPECT_EQ(view->state().qrPresentation.get(), std::nullopt);
}

}  // namespace
}  // namespace vantely
