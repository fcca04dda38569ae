// The temporary share's actions: starting and stopping it, its invitation
// link copied with a short feedback, and the link as a QR code.

#include <memory>
#include <optional>

#include "Platform/Runtime/MainActor.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkQRCode.hpp"

namespace vantely {

namespace asio = runtime::asio;

asio::awaitable<void> LinkApplicationModel::startTemporarySharing() {
    if (!controller_) co_return;
    const auto controller = controller_;
    co_await controller->startTemporary();
}

asio::awaitable<void> LinkApplicationModel::stopTemporarySharing() {
    if (!controller_) co_return;
    const auto controller = controller_;
    co_await controller->stopTemporary();
}

asio::awaitable<void> LinkApplicationModel::copyInvitation(UUID requestID) {
    if (!controller_) co_return;
    const auto controller = controller_;
    // The controller hands the link out only for the current request and
    // only before its invitation's deadline.
    const auto link = co_await controller->invitationURL(requestID);
    if (!link) co_return;
    if (!platform_.writePasteboard(link->absoluteString())) co_return;
    didCopyInvitation_.set(true);

    copyFeedbackTask_.cancel();
    copyFeedbackTask_ = runtime::spawn(
        runtime::MainActor::executor(),
        [weak = weak_from_this(), clock = clock_]() -> asio::awaitable<void> {
            // A newer copy cancels this sleep; the flag is then the newer copy's.
            co_await clock.sleep(copiedFeedbackDuration);
            if (const auto model = weak.lock()) model->didCopyInvitation_.set(false);
        });
}

asio::awaitable<std::shared_ptr<const RasterImage>> LinkApplicationModel::showQRCode(UUID requestID) {
    if (!controller_) co_return nullptr;
    const auto controller = controller_;
    const auto link = co_await controller->invitationURL(requestID);
    if (!link) co_return nullptr;
    co_return linkQRCode(link->absoluteString());
}

}  // namespace vantely
