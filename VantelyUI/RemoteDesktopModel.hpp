#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "VantelyClient/RemoteApplicationActivity.hpp"
#include "VantelyClient/RemoteChallengeID.hpp"
#include "VantelyClient/RemoteChallengeResponse.hpp"
#include "VantelyClient/RemoteClientError.hpp"
#include "VantelyClient/RemoteConnectionRequest.hpp"
#include "VantelyClient/RemoteCredentials.hpp"
#include "VantelyClient/RemoteDesktopSnapshot.hpp"
#include "VantelyClient/RemoteDisplayActionError.hpp"
#include "VantelyClient/RemoteDisplayScale.hpp"
#include "VantelyClient/RemoteDisplaySelection.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyClient/RemoteInputSink.hpp"
#include "VantelyClient/RemotePixelSize.hpp"
#include "VantelyUI/RemoteDesktopExperience.hpp"

namespace vantely {

/// The view model of a remote-desktop screen: it drives one experience and
/// offers the screen three observed values, the latest session snapshot and
/// the errors of the latest client and display actions.
///
/// Bound to the main actor (runtime::MainActor): read it and call its
/// synchronous operations there; the asynchronous ones run their bodies
/// there. Every action numbers itself and clears both errors as it begins;
/// the outcome of an action that a newer one overtook is dropped. No
/// operation throws an action's failure: it lands in the observed errors.
/// A cancelled action stops without touching the state.
///
/// The awaitables of member operations refer to the model: the caller keeps
/// it alive until they end. The model starts and cancels no task itself; a
/// cancelled operation ends as the runtime's waits do, with TaskCancelled.
class RemoteDesktopModel {
public:
    /// Shows the experience's current snapshot at once; no stream is opened
    /// until observe() runs.
    explicit RemoteDesktopModel(std::shared_ptr<RemoteDesktopExperience> experience);
    RemoteDesktopModel(const RemoteDesktopModel&) = delete;
    RemoteDesktopModel& operator=(const RemoteDesktopModel&) = delete;

    /// Observed: the latest state of the session.
    const RemoteDesktopSnapshot& snapshot() const { return snapshot_.get(); }
    /// Observed: the error of the latest client action; none after success.
    const std::optional<RemoteClientError>& actionError() const { return actionError_.get(); }
    /// Observed: the error of the latest display action; none after success.
    const std::optional<RemoteDisplayActionError>& displayActionError() const { return displayActionError_.get(); }

    /// The experience's surface, the same for the model's whole life.
    std::shared_ptr<RemoteDesktopSurface> surface() const;
    /// The experience's sink while the snapshot's control is available,
    /// else none. It reads the snapshot, so a view showing it is refreshed
    /// whenever the snapshot changes.
    std::shared_ptr<RemoteInputSink> inputSink() const;

    /// Follows the experience's snapshots until their stream ends. In a task
    /// already cancelled it returns at once without subscribing; a snapshot
    /// that arrives after cancellation is not applied.
    runtime::asio::awaitable<void> observe();

    /// Client actions; their failure lands in actionError.
    void connect(const RemoteConnectionRequest& request);
    runtime::asio::awaitable<void> answerChallenge(RemoteChallengeID challenge, RemoteCredentials credentials);
    runtime::asio::awaitable<void> answerChallenge(RemoteChallengeID challenge, std::uint32_t sessionID);
    runtime::asio::awaitable<void> cancelChallenge(RemoteChallengeID challenge);

    /// Display actions; their failure lands in displayActionError.
    runtime::asio::awaitable<void> selectDisplay(RemoteDisplaySelection selection, RemoteInputContext context);
    runtime::asio::awaitable<void> resizeDisplays(RemotePixelSize size, RemoteDisplayScale scale,
                                                  RemoteInputContext context);

    runtime::asio::awaitable<void> disconnect();
    /// Going to the background is an action (it overtakes any in flight);
    /// active and inactive only refresh the snapshot afterwards.
    runtime::asio::awaitable<void> setApplicationActivity(RemoteApplicationActivity activity);

private:
    std::uint64_t beginAction();
    bool isCurrent(std::uint64_t action) const { return action == actionSequence_; }
    void refreshSnapshot();
    void finishAction(std::uint64_t action, std::optional<RemoteClientError> error);
    runtime::asio::awaitable<void> respond(RemoteChallengeID challenge, RemoteChallengeResponse response);
    template <class DisplayOperation>
    runtime::asio::awaitable<void> displayAction(DisplayOperation operation);

    runtime::Observed<RemoteDesktopSnapshot> snapshot_;
    runtime::Observed<std::optional<RemoteClientError>> actionError_;
    runtime::Observed<std::optional<RemoteDisplayActionError>> displayActionError_;
    const std::shared_ptr<RemoteDesktopExperience> experience_;
    std::uint64_t actionSequence_ = 0;
};

}  // namespace vantely
