/*
 * Assembles the application model from its services and answers whether pairing is ready or the
 * setup is offline. make() first builds the persistent-access model, then hands everything to the
 * constructor, which moves the services into members and creates the benchmark, transport-test and
 * update models. The two answers are computed on each call from the pairing model's preparation,
 * the mirrored snapshot and the preview setup, so nothing has to be kept in step. Destruction
 * cancels the tasks.
 */
#include "VantelyLinkUI/LinkApplicationModel.hpp"

#include <utility>

#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingRuntime.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"

namespace vantely {

// Both values come from one settings object, so the http permission belongs to the URL returned
// with it.
LinkServiceEndpoint LinkServiceEndpoint::configured() {
    const auto service = settings::processServiceSettings();
    return {service.serviceBaseURL(), service.allowsLocalHTTP()};
}

std::shared_ptr<LinkApplicationModel> LinkApplicationModel::make(Services services, LinkPlatform platform,
                                                                 runtime::Clock clock) {
    // Persistent access is bound to the worker controls when there are any.
    auto persistentAccess = PersistentAccessModel::make(services.workerControls, clock, platform.systemUptime);
    // Placeholder state that stands until a snapshot read from the controller replaces it.
    LinkSnapshot initial(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
    return std::make_shared<LinkApplicationModel>(PassKey{}, std::move(services), false, std::move(initial),
                                                  std::move(persistentAccess), std::move(platform),
                                                  std::move(clock));
}

// The worker controls are not read here, because make() has already bound them to
// persistentAccess. Members are initialized in the order the header declares them, not the order
// of this list.
LinkApplicationModel::LinkApplicationModel(PassKey, Services services, bool isPreview, LinkSnapshot snapshot,
                                           std::shared_ptr<PersistentAccessModel> persistentAccess,
                                           LinkPlatform platform, runtime::Clock clock)
    : snapshot_(std::move(snapshot)),
      temporaryNetwork_(LinkConnectivitySnapshot(UUID::random(), 0, false, LinkConnectivitySnapshot::Relay::inactive,
                                                 LinkConnectivitySnapshot::Mapping::inactive, {}, 0, false, 0, 0, 0,
                                                 0, false)),
      platform_(std::move(platform)),
      clock_(std::move(clock)),
      isPreview_(isPreview),
      pairing_(std::move(services.pairing)),
      authorization_(std::move(services.authorization)),
      gateway_(std::move(services.gateway)),
      controller_(std::move(services.controller)),
      coordinator_(std::move(services.coordinator)),
      runtime_(std::move(services.runtime)),
      connectivity_(std::move(services.connectivity)),
      diagnostics_(std::move(services.diagnostics)),
      endpoint_(std::move(services.endpoint)),
      readNative_(std::move(services.readNative)) {
    // Uses the members platform_ and clock_, since the parameters of similar name were moved from
    // above.
    benchmark_ = NetworkBenchmarkModel::create(isPreview_, NetworkBenchmarkModelEnvironment::live(platform_, clock_));
    // The transport-test settings are still intact here: the initializer list took the other
    // services but not this one.
    transportTests_ = std::make_unique<TransportTestSettingsModel>(std::move(services.transportTests), isPreview_);
    updates_ = std::make_shared<LinkUpdateModel>(isPreview_, platform_.systemUptime, clock_);
    persistentAccess_ = std::move(persistentAccess);
}

// Cancels all five task members, whether or not start() ever filled them.
LinkApplicationModel::~LinkApplicationModel() {
    for (const auto* task : {&connectivityTask_, &runtimeTask_, &snapshotTask_, &copyFeedbackTask_, &preparationTask_})
        task->cancel();
}

// An unlinked group rules out readiness even in a preview. Otherwise a preview is ready unless it
// imitates preparing or offline, so an empty setupPreview_ counts as ready. A live model needs
// both an identity in the snapshot and a Ready preparation.
bool LinkApplicationModel::isPairingReady() const {
    const auto& preparation = pairing_->preparation();
    if (preparation.is<DevicePairingPreparation::Unlinked>()) return false;
    if (isPreview_) return setupPreview_ != SetupPreview::preparing && setupPreview_ != SetupPreview::offline;
    return snapshot().identity.has_value() && preparation.is<DevicePairingPreparation::Ready>();
}

// A failed preparation counts as offline whatever its error. With setupPreview_ empty the first
// comparison is false, and the preparation alone decides.
bool LinkApplicationModel::isOffline() const {
    return setupPreview_ == SetupPreview::offline ||
           pairing_->preparation().is<DevicePairingPreparation::Failed>();
}

}  // namespace vantely
