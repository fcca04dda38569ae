/*
 * Drives the temporary share from request to end and checks what reaches the clipboard, the
 * feedback flag and the QR image. SetUp scripts a link, starts the model and settles the loop.
 * share() then asks for a share, waits for the Inviting state and returns the request's ID, which
 * copy() and qrCode() pass back to the model. The virtual clock moves only through advance(), so
 * the feedback's end is tested to the millisecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "VantelyAccessUI/PairingQRCodeRenderer.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"

// The temporary share's actions on a main loop the test runs: the invitation
// link copied with its 3-second feedback on the virtual clock, and its QR
// code, over a controller whose runtime answers every request with a link.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using testing::eventually;
using namespace std::chrono_literals;

constexpr const char* sharingTestLink = "https://access.vantely.app/share/7A1B#secret-of-the-test";

class LinkApplicationSharing : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before bench.services(): the runtime client picks its start function when it
        // is built, and without a link at that point it would keep the unavailable client's one.
        bench.script->invitationLink = sharingTestLink;
        auto services = bench.services(DevicePairingModel::previewWithGroup());
        controller = services.controller;
        model = bench.make(std::move(services));
        model->start();
        bench.settle();
    }
    void TearDown() override { model.reset(); }

    /// Starts a share and answers its request, once the model shows it inviting.
    UUID share() {
        bench.play([&]() -> asio::awaitable<void> { co_await model->startTemporarySharing(); });
        EXPECT_TRUE(eventually([&] {
            bench.settle();
            return std::holds_alternative<TemporaryShareState::Inviting>(model->snapshot().temporaryShare.value);
        }));
        // With no request in the state, a random ID takes its place, so the caller's checks fail
        // on a mismatch instead of on an empty optional.
        return model->snapshot().temporaryShare.requestID().value_or(UUID::random());
    }

    void copy(UUID request) {
        bench.play([&]() -> asio::awaitable<void> { co_await model->copyInvitation(request); });
    }

    std::shared_ptr<const RasterImage> qrCode(UUID request) {
        std::shared_ptr<const RasterImage> image;
        bench.play([&]() -> asio::awaitable<void> { image = co_await model->showQRCode(request); });
        return image;
    }

    void advance(std::chrono::milliseconds by) {
        // Advancing wakes the sleepers that are due; settle() then runs their handlers, without
        // which the flag would not have changed yet.
        bench.clock.advance(by);
        bench.settle();
    }

    testing::LinkApplicationBench bench;
    std::shared_ptr<LinkController> controller;
    std::shared_ptr<LinkApplicationModel> model;
};

TEST_F(LinkApplicationSharing, ACopyPutsTheLinkOnTheClipboardAndShowsTheFeedbackForThreeSeconds) {
    const auto request = share();
    copy(request);
    EXPECT_EQ(bench.desktop.pasteboard, sharingTestLink);
    EXPECT_TRUE(model->didCopyInvitation());
    advance(2999ms);
    EXPECT_TRUE(model->didCopyInvitation());
    advance(1ms);
    EXPECT_FALSE(model->didCopyInvitation());
}

TEST_F(LinkApplicationSharing, ASecondCopyKeepsTheFeedbackUntilThreeSecondsAfterIt) {
    const auto request = share();
    copy(request);
    // Copies happen at 0 s and 2 s. The first reset would be due at 3 s, so the flag still set at
    // 4 s shows it was replaced; the second is due at 5 s.
    advance(2s);
    copy(request);
    advance(2s);
    EXPECT_TRUE(model->didCopyInvitation()) << "the first copy's reset was not replaced";
    advance(1s);
    EXPECT_FALSE(model->didCopyInvitation());
}

TEST_F(LinkApplicationSharing, NoLinkOfAnotherRequestOrAnExpiredInvitationIsCopiedOrDrawn) {
    const auto request = share();
    copy(UUID::random());
    EXPECT_FALSE(bench.desktop.pasteboard);
    EXPECT_FALSE(model->didCopyInvitation());
    EXPECT_EQ(qrCode(UUID::random()), nullptr);

    // The scripted invitation lasts 600 s, so this is 1 s past its end.
    advance(601s);
    copy(request);
    EXPECT_FALSE(bench.desktop.pasteboard);
    EXPECT_EQ(qrCode(request), nullptr);
}

TEST_F(LinkApplicationSharing, ARefusedClipboardLeavesTheFeedbackOff) {
    const auto request = share();
    bench.desktop.refusesWrites = true;
    copy(request);
    EXPECT_FALSE(model->didCopyInvitation());
    EXPECT_FALSE(model->copyFeedbackTask());
}

TEST_F(LinkApplicationSharing, TheFeedbackResetOfAReleasedModelDoesNothing) {
    const auto request = share();
    copy(request);
    // The pending reset must not keep the model alive or use it once it is gone; letting the full
    // 3 s pass brings it due after the release.
    const std::weak_ptr<LinkApplicationModel> weak = model;
    model.reset();
    advance(3s);
    EXPECT_TRUE(weak.expired());
}

TEST_F(LinkApplicationSharing, TheQRCodeIsTheLinksCodePixelForPixel) {
    const auto request = share();
    const auto image = qrCode(request);
    ASSERT_NE(image, nullptr);
    // Rendered separately from the same link; size and pixels are compared, as the two images are
    // different objects.
    const auto expected = PairingQRCodeRenderer::render(sharingTestLink);
    ASSERT_TRUE(expected);
    EXPECT_EQ(image->width(), expected->width());
    EXPECT_EQ(image->height(), expected->height());
    EXPECT_EQ(image->pixels(), expected->pixels());
}

TEST_F(LinkApplicationSharing, StoppingEndsTheShare) {
    share();
    bench.play([&]() -> asio::awaitable<void> { co_await model->stopTemporarySharing(); });
    EXPECT_TRUE(eventually([&] {
        bench.settle();
        return std::holds_alternative<TemporaryShareState::Idle>(model->snapshot().temporaryShare.value);
    }));
}

TEST(LinkApplicationSharingPreview, APreviewNeverCopiesNorDraws) {
    testing::LinkApplicationBench bench;
    // Sharing is on, so there is a request ID to pass and the refusals below come from the
    // preview, not from a missing share.
    auto model = bench.makePreview(SetupPreview::ready, PersistentAccessPresentation::available, true);
    const auto request = model->snapshot().temporaryShare.requestID();
    ASSERT_TRUE(request);
    bench.play([&]() -> asio::awaitable<void> { co_await model->copyInvitation(*request); });
    std::shared_ptr<const RasterImage> image;
    bench.play([&]() -> asio::awaitable<void> { image = co_await model->showQRCode(*request); });
    EXPECT_FALSE(bench.desktop.pasteboard);
    EXPECT_FALSE(model->didCopyInvitation());
    EXPECT_EQ(image, nullptr);
}

}  // namespace
}  // namespace vantely
