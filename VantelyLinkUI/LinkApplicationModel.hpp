#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Core/RasterImage.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/PeerTLS/TemporarySharingNetworking.hpp"
#include "VantelyLinkCore/LinkController.hpp"
#include "VantelyLinkCore/LinkSnapshot.hpp"
#include "VantelyLinkCore/LinkUpdateActivity.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControls.hpp"
#include "VantelyLinkUI/LinkPlatform.hpp"
#include "VantelyLinkUI/LinkPrimaryAction.hpp"
#include "VantelyLinkUI/PersistentAccessPresentation.hpp"
#include "VantelyLinkUI/SetupPreview.hpp"

namespace vantely {

class DevicePairingModel;
class HostAccessAuthority;
class HostGateway;
class LinkConnectivityCatalog;
class LinkDiagnosticsJournal;
class LinkUpdateModel;
class NetworkBenchmarkModel;
class PairingCoordinator;
class PersistentAccessModel;
class TemporarySharingRuntime;
class TransportTestSettingsModel;

/// Where the service this program talks to lives, and whether plain http is
/// allowed for it (only a loopback host then passes the transports' checks).
struct LinkServiceEndpoint {
    URL baseURL;
    bool allowsInsecureTransport = false;

    /// The configured service's base (ServiceSettings::serviceBaseURL).
    /// Insecure exactly when the scheme is "http" as written: "HTTP" is not.
    static LinkServiceEndpoint configured();
};

/// The one model behind the main window and the menu of the window
/// application. It owns the screens' models (device pairing, persistent
/// access, network benchmark, transport tests, updates), holds the live
/// services of the process (link controller, host-access authority and
/// gateway, connectivity catalog, diagnostics journal), mirrors their state
/// into observed properties and offers the actions the views and the setup
/// status call.
///
/// Bound to the main actor: read it and call every operation there; the
/// asynchronous operations run their bodies there, and their awaitables
/// refer to the model, so the caller keeps it alive until they end. Held by
/// shared_ptr: the tasks it starts hold it weakly and are cancelled at
/// shutdown and on destruction. Operations never throw: outcomes land in the
/// observed state. A preview model (built from fixtures) has no service, and
/// every operation that would reach one returns at once.
class LinkApplicationModel : public std::enable_shared_from_this<LinkApplicationModel> {
public:
    /// Reads the Screen Sharing server's readiness; never fails.
    using ReadNative = std::function<runtime::asio::awaitable<NativeSharingReadiness>()>;

    /// What a live model is made of.
    struct Services {
        std::shared_ptr<LinkController> controller;
        std::shared_ptr<DevicePairingModel> pairing;
        std::shared_ptr<HostAccessAuthority> authorization;
        /// Present exactly when `authorization` is.
        std::shared_ptr<HostGateway> gateway;
        /// Bound to the worker client; the persistent-access model gets them
        /// only when given.
        std::optional<AfterLoginWorkerControls> workerControls;
        std::shared_ptr<LinkConnectivityCatalog> connectivity;
        std::shared_ptr<LinkDiagnosticsJournal> diagnostics;
        ReadNative readNative;
        /// Read once at construction; the default policy when that fails.
        TransportTestSettings transportTests;
        /// Kept for the model's life, for what the services above were built with.
        std::shared_ptr<PairingCoordinator> coordinator = nullptr;
        std::shared_ptr<TemporarySharingRuntime> runtime = nullptr;
        std::optional<LinkServiceEndpoint> endpoint = std::nullopt;
    };

    /// Assembles the live model without contacting anything or starting any
    /// task: the services named by the environment's endpoint, the user's
    /// keychain and files, `networking` for temporary shares.
    static std::shared_ptr<LinkApplicationModel> live(TemporarySharingNetworking networking,
                                                      bool guestSharingQualified, LinkPlatform platform,
                                                      runtime::Clock clock);
    /// A live model over the given services.
    static std::shared_ptr<LinkApplicationModel> make(Services services, LinkPlatform platform,
                                                      runtime::Clock clock);
    /// A model built from fixtures that imitates `setup`, with an inviting
    /// temporary share when `sharing`, and persistent access shown as `worker`.
    static std::shared_ptr<LinkApplicationModel> preview(bool sharing, PersistentAccessPresentation worker,
                                                         SetupPreview setup, LinkPlatform platform,
                                                         runtime::Clock clock);
    /// A model built from fixtures showing `snapshot`; without `pairing`, a
    /// pairing model without coordinator.
    static std::shared_ptr<LinkApplicationModel> preview(LinkSnapshot snapshot, PersistentAccessPresentation worker,
                                                         std::shared_ptr<DevicePairingModel> pairing,
                                                         LinkPlatform platform, runtime::Clock clock);

    LinkApplicationModel(const LinkApplicationModel&) = delete;
    LinkApplicationModel& operator=(const LinkApplicationModel&) = delete;
    /// Cancels every task the model started.
    ~LinkApplicationModel();

    // Observed state.

    /// The link controller's newest published state.
    const LinkSnapshot& snapshot() const { return snapshot_.get(); }
    bool isCheckingNativeService() const { return isCheckingNativeService_.get(); }
    /// The invitation link was copied in the last 3 seconds.
    bool didCopyInvitation() const { return didCopyInvitation_.get(); }
    /// The newest connectivity report of this process's listeners.
    const LinkConnectivitySnapshot& temporaryNetwork() const { return temporaryNetwork_.get(); }
    /// The last readiness check of the Screen Sharing server.
    const NativeSharingReadiness& nativeReadiness() const { return nativeReadiness_.get(); }
    bool isPreparingMac() const { return isPreparingMac_.get(); }
    bool isExportingDiagnostics() const { return isExportingDiagnostics_.get(); }
    bool diagnosticsExportFailed() const { return diagnosticsExportFailed_.get(); }
    bool diagnosticsExported() const { return diagnosticsExported_.get(); }

    // Sub-models and services, fixed at construction.

    DevicePairingModel& pairing() const { return *pairing_; }
    PersistentAccessModel& persistentAccess() const { return *persistentAccess_; }
    NetworkBenchmarkModel& benchmark() const { return *benchmark_; }
    TransportTestSettingsModel& transportTests() const { return *transportTests_; }
    LinkUpdateModel& updates() const { return *updates_; }
    const std::shared_ptr<HostAccessAuthority>& authorization() const { return authorization_; }
    const std::shared_ptr<HostGateway>& gateway() const { return gateway_; }
    const std::shared_ptr<LinkController>& controller() const { return controller_; }
    const std::shared_ptr<PairingCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<TemporarySharingRuntime>& runtime() const { return runtime_; }
    const std::shared_ptr<LinkDiagnosticsJournal>& diagnostics() const { return diagnostics_; }
    /// Absent in a preview.
    const std::optional<LinkServiceEndpoint>& endpoint() const { return endpoint_; }
    bool isPreview() const { return isPreview_; }
    const std::optional<SetupPreview>& setupPreview() const { return setupPreview_; }

    /// Derived from the observed state.
    bool isPairingReady() const;
    bool isOffline() const;

    // Lifecycle.

    /// Starts the long-running work, each part only when not yet running.
    void start();
    /// Stops sub-models, services and tasks in order; returns once the
    /// diagnostics journal has written what was queued.
    runtime::asio::awaitable<void> shutdown();

    // Setup and persistent access.

    runtime::asio::awaitable<void> prepareMac();
    runtime::asio::awaitable<void> checkNativeService();
    runtime::asio::awaitable<void> presentPairing();
    runtime::asio::awaitable<void> enablePersistentAccess();
    runtime::asio::awaitable<void> pausePersistentAccess();
    runtime::asio::awaitable<void> leaveGroup(bool dissolve);
    runtime::asio::awaitable<void> createGroup();
    runtime::asio::awaitable<void> clearProblem();
    void openSharingSettings();
    void openLocalNetworkSettings();

    // Temporary sharing.

    /// Forward to the controller; nothing without one.
    runtime::asio::awaitable<void> startTemporarySharing();
    runtime::asio::awaitable<void> stopTemporarySharing();
    /// Copies the invitation link of the share `requestID` names, when it is
    /// the current one and its invitation has not expired, and shows the
    /// copied feedback until 3 seconds after the last copy.
    runtime::asio::awaitable<void> copyInvitation(UUID requestID);
    /// The QR code of that invitation link, pixel for pixel; none when there
    /// is no such link or it cannot be drawn.
    runtime::asio::awaitable<std::shared_ptr<const RasterImage>> showQRCode(UUID requestID);
    /// How long the copied feedback stays after a copy.
    static constexpr std::chrono::seconds copiedFeedbackDuration{3};

    // Diagnostics.

    /// Asks where to save the diagnostics archive, then has the journal
    /// write it there with a summary of this moment; the outcome lands in
    /// the export flags. A second call while one runs does nothing.
    runtime::asio::awaitable<void> exportDiagnosticsButtonTapped();
    /// The name the save panel proposes.
    static constexpr std::string_view diagnosticsArchiveName = "Vantely-Link-Diagnostics.zip";

    /// Runs `action` when the setup status enables it; returns once the
    /// operation it started has finished.
    runtime::asio::awaitable<void> perform(LinkPrimaryAction action);

    /// The pane of the system settings where the server is switched on.
    static constexpr std::string_view sharingSettingsURL =
        "x-apple.systempreferences:com.apple.Sharing-Settings.extension";
    static constexpr std::string_view localNetworkSettingsURL =
        "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocalNetwork";

    /// What the update model is told: this application's own connection
    /// activity, then the worker's at the current uptime.
    std::vector<LinkUpdateActivity> updateActivity() const;

    /// For tests: the long-running tasks started so far.
    const runtime::Task<>& connectivityTask() const { return connectivityTask_; }
    const runtime::Task<>& runtimeTask() const { return runtimeTask_; }
    const runtime::Task<>& snapshotTask() const { return snapshotTask_; }
    const runtime::Task<>& preparationTask() const { return preparationTask_; }
    const runtime::Task<>& copyFeedbackTask() const { return copyFeedbackTask_; }

private:
    struct PassKey {};

public:
    /// Use make() or preview().
    LinkApplicationModel(PassKey, Services services, bool isPreview, LinkSnapshot snapshot,
                         std::shared_ptr<PersistentAccessModel> persistentAccess, LinkPlatform platform,
                         runtime::Clock clock);

private:
    // Lifecycle.
    void startUpdates();
    void startConnectivity();
    void startControllerTasks();
    LinkUpdateActivity ownActivity() const;
    static runtime::asio::awaitable<void> followConnectivity(std::weak_ptr<LinkApplicationModel> weak,
                                                             std::shared_ptr<LinkConnectivityCatalog> catalog);
    static runtime::asio::awaitable<void> followSnapshots(std::weak_ptr<LinkApplicationModel> weak,
                                                          std::shared_ptr<LinkController> controller);
    static runtime::asio::awaitable<void> prepareAtStart(std::weak_ptr<LinkApplicationModel> weak);

    // Actions.
    /// Reads the controller's current snapshot into `snapshot`.
    runtime::asio::awaitable<void> refreshSnapshot();
    /// Stops the gateway (for good with `forGood`), or disables the
    /// authority when there is no gateway.
    runtime::asio::awaitable<void> deactivateHostAccess(bool forGood);
    bool canPause() const;

    runtime::Observed<LinkSnapshot> snapshot_;
    runtime::Observed<bool> isCheckingNativeService_{false};
    runtime::Observed<bool> didCopyInvitation_{false};
    runtime::Observed<LinkConnectivitySnapshot> temporaryNetwork_;
    runtime::Observed<NativeSharingReadiness> nativeReadiness_;
    runtime::Observed<bool> isPreparingMac_{false};
    runtime::Observed<bool> isExportingDiagnostics_{false};
    runtime::Observed<bool> diagnosticsExportFailed_{false};
    runtime::Observed<bool> diagnosticsExported_{false};

    const LinkPlatform platform_;
    const runtime::Clock clock_;
    const bool isPreview_;
    std::shared_ptr<DevicePairingModel> pairing_;
    std::shared_ptr<NetworkBenchmarkModel> benchmark_;
    std::unique_ptr<TransportTestSettingsModel> transportTests_;
    std::shared_ptr<LinkUpdateModel> updates_;
    std::shared_ptr<PersistentAccessModel> persistentAccess_;
    std::shared_ptr<HostAccessAuthority> authorization_;
    std::shared_ptr<HostGateway> gateway_;
    std::shared_ptr<LinkController> controller_;
    std::shared_ptr<PairingCoordinator> coordinator_;
    std::shared_ptr<TemporarySharingRuntime> runtime_;
    std::shared_ptr<LinkConnectivityCatalog> connectivity_;
    std::shared_ptr<LinkDiagnosticsJournal> diagnostics_;
    std::optional<LinkServiceEndpoint> endpoint_;
    ReadNative readNative_;
    std::optional<SetupPreview> setupPreview_;

    runtime::Task<> connectivityTask_;
    runtime::Task<> runtimeTask_;
    runtime::Task<> snapshotTask_;
    runtime::Task<> copyFeedbackTask_;
    runtime::Task<> preparationTask_;
};

}  // namespace vantely
