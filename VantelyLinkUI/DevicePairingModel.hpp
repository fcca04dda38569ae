#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/RasterImage.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyLinkUI/DevicePairingPhase.hpp"
#include "VantelyLinkUI/LinkPlatform.hpp"

namespace vantely {

/// The interface model of device pairing and of this Mac's device group. As
/// owner it opens an invitation (its join link as QR image and copyable
/// text), waits for a claimant and admits the one the user approves; as
/// claimant it stages a pasted join link, claims it and waits for the
/// owner's approval. It also prepares, creates, re-reads, shrinks, leaves and
/// dissolves this Mac's own group.
///
/// Bound to the main actor: read it and call every operation there. The
/// asynchronous operations never throw and report nothing to their caller:
/// every outcome lands in the observed properties (`phase`, `preparation`,
/// `deviceProblem`, ...). Their awaitables refer to the model, which the
/// caller keeps alive until they end. A pairing attempt is numbered by a
/// generation: starting or abandoning one makes every late result of the
/// previous one stale, and a stale result is dropped. The model's own polls
/// hold it weakly and are cancelled by cancel(), by the next poll and when
/// the model is destroyed. Links are never logged nor put in a span.
///
/// A preview model (built by the preview factories) has no coordinator:
/// every operation that would reach the service returns at once.
class DevicePairingModel : public std::enable_shared_from_this<DevicePairingModel> {
public:
    using Preparation = DevicePairingPreparation;
    using Phase = DevicePairingPhase;
    /// A rendered QR image; shared, so equal while it is the same picture.
    using Image = std::shared_ptr<const RasterImage>;

    /// A live model. Without a coordinator every service operation fails
    /// as `unavailable`. `platform` supplies the pasteboard; `clock` paces
    /// the polls and times the diagnostic spans.
    static std::shared_ptr<DevicePairingModel> create(std::shared_ptr<PairingCoordinator> coordinator,
                                                      LinkPlatform platform,
                                                      runtime::Clock clock = runtime::Clock::continuous());

    /// Preview models: no coordinator, presented at once.
    /// The given phase and QR image.
    static std::shared_ptr<DevicePairingModel> preview(Phase phase, Image qrImage);
    /// With `approval`, a claimant waiting for approval; otherwise an open
    /// invitation with the QR image of a fixed preview link.
    static std::shared_ptr<DevicePairingModel> preview(bool approval);
    /// Not presented, with a ready, signed two-device group (a Mac and a phone).
    static std::shared_ptr<DevicePairingModel> previewWithGroup();

    DevicePairingModel(const DevicePairingModel&) = delete;
    DevicePairingModel& operator=(const DevicePairingModel&) = delete;
    /// Cancels the running poll.
    ~DevicePairingModel();

    // Observed properties.

    const Preparation& preparation() const { return preparation_.get(); }
    const Phase& phase() const { return phase_.get(); }
    /// The QR image of the open invitation's join link.
    const Image& qrImage() const { return qrImage_.get(); }
    /// The group this Mac belongs to, as last verified.
    const std::optional<VerifiedDeviceGroup>& group() const { return group_.get(); }
    const std::optional<UUID>& localDeviceID() const { return localDeviceID_.get(); }
    /// A group operation (createGroup, revoke, leaveGroup) is running.
    bool isManaging() const { return isManaging_.get(); }
    /// The join link is on the pasteboard; cleared when a new invitation starts.
    bool copied() const { return copied_.get(); }
    /// The last approval failed in a way the user may retry.
    bool approvalNeedsRetry() const { return approvalNeedsRetry_.get(); }
    /// The sheet is in the claimant's role.
    bool isJoining() const { return isJoining_.get(); }
    /// The last failure of a join-link step or a group operation.
    const std::optional<PairingError>& deviceProblem() const { return deviceProblem_.get(); }
    /// The pairing sheet is shown; the sheet clears it when it closes.
    bool isPresented() const { return isPresented_.get(); }
    void setPresented(bool presented) { isPresented_.set(presented); }

    bool isPreview() const { return isPreview_; }
    /// Whether this Mac may join another owner's group: it has no group, or
    /// its group holds no device but this Mac.
    bool canJoinGroup() const;

    // Pairing, in the order the sheet uses them.

    /// Opens the sheet in the owner's role, before its invitation exists.
    void presentInvitation();
    /// Creates an invitation and waits for a claimant.
    runtime::asio::awaitable<void> startInvitation();
    /// Puts the open invitation's join link on the pasteboard.
    runtime::asio::awaitable<void> copyLink();
    /// Admits the claimant shown in `approval`.
    runtime::asio::awaitable<void> approve();
    /// Opens the sheet in the claimant's role.
    void beginJoining();
    /// Stages the first candidate (the pasted text) as a join link.
    runtime::asio::awaitable<void> stageJoinLink(std::vector<std::string> candidates);
    /// Stages the pasteboard's text as a join link.
    runtime::asio::awaitable<void> pasteJoinLink();
    /// Claims the staged link, first leaving this Mac's one-member group.
    runtime::asio::awaitable<void> join();
    /// After a failure: starts a new invitation, or returns to the paste step.
    runtime::asio::awaitable<void> retry();
    /// Abandons the running attempt: withdraws the invitation, drops the join.
    runtime::asio::awaitable<void> cancel();

    // This Mac's device group.

    /// Makes sure this Mac's owner group exists and is verified.
    runtime::asio::awaitable<void> prepare();
    /// Replaces a missing or abandoned owner group by a new one.
    runtime::asio::awaitable<void> createGroup();
    /// Re-reads this device and the current owner group.
    runtime::asio::awaitable<void> refreshGroup();
    /// Removes a member from this Mac's owner group.
    runtime::asio::awaitable<void> revoke(UUID deviceID);
    /// Leaves the current group, or dissolves it.
    runtime::asio::awaitable<void> leaveGroup(bool dissolve);

private:
    struct PassKey {};

public:
    DevicePairingModel(PassKey, std::shared_ptr<PairingCoordinator> coordinator, LinkPlatform platform,
                       runtime::Clock clock, bool isPreview);

private:
    static std::shared_ptr<DevicePairingModel> makePreview(Phase phase, Image qrImage);

    bool isStale(std::int64_t token) const { return token != generation_; }
    /// Replaces the running poll by `poll`.
    void startPoll(runtime::asio::awaitable<void> poll);
    void cancelPoll();
    AccessDiagnosticSpan openSpan(AccessDiagnosticEvent::Stage stage) const;

    static runtime::asio::awaitable<void> pollInvitation(std::weak_ptr<DevicePairingModel> model,
                                                         std::shared_ptr<PairingCoordinator> coordinator,
                                                         runtime::Clock clock);
    static runtime::asio::awaitable<void> pollJoin(std::weak_ptr<DevicePairingModel> model,
                                                   std::shared_ptr<PairingCoordinator> coordinator,
                                                   runtime::Clock clock, PendingPairingDevice pending);
    /// Ends a poll after `error`: silently for cancellation, else `failed`.
    static void endPoll(const std::weak_ptr<DevicePairingModel>& model, const std::exception_ptr& error,
                        const runtime::CancellationToken& token);

    runtime::Observed<Preparation> preparation_;
    runtime::Observed<Phase> phase_;
    runtime::Observed<Image> qrImage_;
    runtime::Observed<std::optional<VerifiedDeviceGroup>> group_;
    runtime::Observed<std::optional<UUID>> localDeviceID_;
    runtime::Observed<bool> isManaging_{false};
    runtime::Observed<bool> copied_{false};
    runtime::Observed<bool> approvalNeedsRetry_{false};
    runtime::Observed<bool> isJoining_{false};
    runtime::Observed<std::optional<PairingError>> deviceProblem_;
    runtime::Observed<bool> isPresented_{false};
    const bool isPreview_;
    const std::shared_ptr<PairingCoordinator> coordinator_;
    const LinkPlatform platform_;
    const runtime::Clock clock_;
    runtime::Task<void> pollTask_;
    std::optional<UUID> invitationID_;
    std::int64_t generation_ = 0;
};

/// The error code of a failure: the pairing error it carries, else `unavailable`.
PairingError devicePairingErrorCode(const std::exception_ptr& error);

}  // namespace vantely
