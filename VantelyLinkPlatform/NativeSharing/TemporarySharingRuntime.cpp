#include "VantelyLinkPlatform/NativeSharing/TemporarySharingRuntime.hpp"

#include <optional>
#include <utility>

#include "VantelyLinkPlatform/NativeSharing/TemporaryRequestFence.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporaryRuntimeEvents.hpp"

namespace vantely {

using runtime::asio::awaitable;

namespace {

LinkProblem unavailableReasonOf(const TemporarySharingNetworking& networking) {
    return networking.isQualified ? LinkProblem::nativeGuestSystemUnsupported : LinkProblem::remoteAccessUnavailable;
}

// Coroutines of their own rather than coroutine lambdas, so what they hold
// lives in their frames and not in a closure the caller may drop first.

awaitable<PreparedTemporaryShare> startHolding(std::shared_ptr<TemporarySharingManager> manager,
                                               std::optional<LinkProblem> refusal, TemporaryShareRequest request) {
    if (refusal) fail(*refusal);
    auto starting = manager->start(std::move(request));
    co_return co_await std::move(starting);
}

awaitable<LinkCleanupState> stopHolding(std::shared_ptr<TemporarySharingManager> manager, UUID id) {
    auto stopping = manager->stop(id);
    co_return co_await std::move(stopping);
}

}  // namespace

std::shared_ptr<TemporarySharingRuntime> TemporarySharingRuntime::make(const runtime::asio::any_io_executor& executor,
                                                                       TemporarySharingServices services,
                                                                       bool guestSharingQualified) {
    return std::shared_ptr<TemporarySharingRuntime>(
        new TemporarySharingRuntime(executor, std::move(services), guestSharingQualified));
}

TemporarySharingRuntime::TemporarySharingRuntime(const runtime::asio::any_io_executor& executor,
                                                 TemporarySharingServices services, bool guestSharingQualified)
    : fence_(std::make_shared<TemporaryRequestFence>()),
      events_(std::make_shared<TemporaryRuntimeEvents>()),
      qualified_(services.networking.isQualified && guestSharingQualified),
      unavailableReason_(unavailableReasonOf(services.networking)),
      manager_(std::make_shared<TemporarySharingManager>(executor, std::move(services), fence_, events_)) {}

TemporarySharingRuntime::~TemporarySharingRuntime() { fence_->terminate(); }

LinkRuntimeCapabilities TemporarySharingRuntime::capabilities() const {
    LinkRuntimeCapabilities capabilities;
    capabilities.temporarySharing = qualified_;
    if (!qualified_) capabilities.temporarySharingProblem = unavailableReason_;
    return capabilities;
}

LinkAccessRuntimeClient TemporarySharingRuntime::runtimeClient() {
    // Persistent access is not offered here: those members answer as on a
    // device without any runtime.
    const LinkAccessRuntimeClient& unsupported = LinkAccessRuntimeClient::unavailable();
    return LinkAccessRuntimeClient(
        capabilities(),
        [self = shared_from_this()](TemporaryShareRequest request) {
            return startHolding(self->manager_, self->capabilities().temporarySharingProblem, std::move(request));
        },
        [fence = fence_](UUID id) { fence->close(id); },
        [fence = fence_, manager = manager_](UUID id) {
            // No guest gets in from the moment of the call, even while the
            // manager is still busy with this request's start.
            fence->close(id);
            return stopHolding(manager, id);
        },
        unsupported.enablePersistent, unsupported.closePersistentAdmission, unsupported.disablePersistent,
        [events = events_] { return events->stream(); });
}

}  // namespace vantely
