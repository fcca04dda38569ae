#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkCore/LinkAccessRuntimeClient.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingManager.hpp"

namespace vantely {

class TemporaryRequestFence;
class TemporaryRuntimeEvents;

/// The runtime the link controller drives on this device: temporary guest
/// shares through the sharing service, a host route and the Screen Sharing
/// server, each invitation valid for at most 600 s. It offers no persistent
/// access. Built once by the application; when it cannot be, the
/// application hands the controller LinkAccessRuntimeClient::unavailable().
///
/// Shares are carried out by its manager; the client's synchronous members
/// reach a share through the request fence and the event fan-out, never
/// waiting for the manager. Destroying the runtime (after the application
/// and every copy of its client let go) closes every share's admission and
/// refuses every later request; it neither stops nor withdraws a share.
class TemporarySharingRuntime : public std::enable_shared_from_this<TemporarySharingRuntime> {
public:
    /// `guestSharingQualified`: whether the Screen Sharing server can ask for
    /// a guest's consent at all, found once at launch.
    static std::shared_ptr<TemporarySharingRuntime> make(const runtime::asio::any_io_executor& executor,
                                                         TemporarySharingServices services,
                                                         bool guestSharingQualified);
    ~TemporarySharingRuntime();
    TemporarySharingRuntime(const TemporarySharingRuntime&) = delete;
    TemporarySharingRuntime& operator=(const TemporarySharingRuntime&) = delete;

    /// The client whose start holds this runtime; any thread.
    LinkAccessRuntimeClient runtimeClient();

private:
    TemporarySharingRuntime(const runtime::asio::any_io_executor& executor, TemporarySharingServices services,
                            bool guestSharingQualified);

    LinkRuntimeCapabilities capabilities() const;

    const std::shared_ptr<TemporaryRequestFence> fence_;
    const std::shared_ptr<TemporaryRuntimeEvents> events_;
    const bool qualified_;
    /// What a start reports while the runtime is not qualified.
    const LinkProblem unavailableReason_;
    const std::shared_ptr<TemporarySharingManager> manager_;
};

}  // namespace vantely
