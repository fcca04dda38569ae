/*
 * Builds the application model that runs on the real services and lets the optional parts fail
 * without stopping the rest. One signer and one executor go to host access, pairing and temporary
 * sharing, so these act under the same device identity. Host access is built before pairing,
 * because the coordinator's policy callback captures the authority. The controller follows
 * temporary sharing, because it takes that part's runtime client. A part that could not be built
 * stays a null pointer, and the model receives it as such.
 */
#include <exception>
#include <string>
#include <utility>

#include "Platform/Core/Random.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyAccessClient/Relay/PairingTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/HostDisplayName.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingRuntime.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerClient.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"

namespace vantely {
namespace {

/// Hands each new owner policy to the authority, then to the after-login
/// worker; a failure of one does not keep the policy from the other.
PairingCoordinator::OwnerPolicyChanged linkApplicationPolicyFanOut(std::shared_ptr<HostAccessAuthority> authority,
                                                                   std::shared_ptr<AfterLoginWorkerClient> worker) {
    // The bundle is taken by value, so it lives in the coroutine's frame and survives both awaits.
    // The authority is tested because it is null when host access could not be built; the worker
    // comes from std::make_shared, which never answers null.
    return [authority, worker](GroupBundle bundle) -> runtime::asio::awaitable<void> {
        if (authority) {
            try {
                // Passes the bundle without moving it, because the worker still needs the whole
                // policy afterwards; only the last use may move it.
                co_await authority->apply(bundle);
            } catch (...) {
            }
        }
        try {
            co_await worker->notifyPolicyChanged(std::move(bundle));
        } catch (...) {
        }
    };
}

}  // namespace

// Each try block below catches only what derives from std::exception. Anything thrown outside
// them, such as by the keychain stores or the signer, reaches the caller, and no model is made.
std::shared_ptr<LinkApplicationModel> LinkApplicationModel::live(TemporarySharingNetworking networking,
                                                                 bool guestSharingQualified, LinkPlatform platform,
                                                                 runtime::Clock clock) {
    // Builds only: nothing here is contacted or started; start() does that.
    const auto executor = traversalExecutor();
    const auto environment = files::UserEnvironment::ofProcess();
    // The device identities and the pairing keychain share this one store, and each opens it under
    // its own service name.
    auto items =
        std::make_shared<keychain::FileKeychainItemStore>(keychain::FileKeychainItemStore::defaultRoot(environment));
    auto identities = DeviceIdentityStore::create(std::string(DeviceIdentityStore::identityService), items);

    const bool networkingQualified = LinkListenerConfiguration::afterLoginNetworking().isQualified;
    auto intents = AfterLoginIntentFileStore::ofUser(environment);
    auto worker = std::make_shared<AfterLoginWorkerClient>(executor, intents.intentStore(), networkingQualified);

    auto pairingKeychain = PairingKeychain::create(std::string(PairingKeychain::pairingService), items);

    auto endpoint = LinkServiceEndpoint::configured();

    // The platform's hostName must hold a callable, since calling an empty std::function throws,
    // and no try block surrounds this line. An empty name is a normal answer and is replaced
    // before the signer is made from it.
    std::string hostName = platform.hostName();
    if (hostName.empty()) hostName = fallbackHostDisplayName;

    auto signer = identities->signer(hostName, true);

    std::shared_ptr<HostAccessAuthority> authority;
    std::shared_ptr<HostGateway> gateway;
    // The pointers are assigned one after the other. A throw from the transport or the authority
    // leaves both null, while a throw from the gateway leaves an authority without a gateway.
    // deactivateHostAccess has a separate branch for that second case.
    try {
        auto transport = PairingTransport::live(endpoint.baseURL, endpoint.allowsInsecureTransport, executor);
        // The authority and the gateway get the same clock value, so both take the time from one
        // source.
        const auto hostClock = HostAccessClock::live();
        authority = HostAccessAuthority::create(
            executor, {signer, pairingKeychain->persistence(), std::move(transport), hostClock,
                       [] { return UUID::random(); }, [] { return randomBytes(32); }});
        gateway = HostGateway::create(authority, LoopbackRFBConnection::connector(), hostClock, executor);
    } catch (const std::exception&) {
        // An origin the transport refuses: no host access from this process.
    }

    std::shared_ptr<PairingCoordinator> coordinator;
    try {
        // Has to come after the host access block: the fan-out copies the authority pointer at
        // this moment, so building it earlier would capture null for good. If host access failed,
        // the null is accepted and the worker alone hears of new policies.
        coordinator = PairingCoordinator::create(
            executor, {.signer = signer,
                       .storage = pairingKeychain->persistence(),
                       .origin = endpoint.baseURL,
                       .ownerTransport = std::nullopt,
                       .allowLocalHTTP = endpoint.allowsInsecureTransport,
                       .transportFactory = nullptr,
                       .onOwnerPolicyChanged = linkApplicationPolicyFanOut(authority, worker),
                       .now = [] { return runtime::wallSeconds(); }});
    } catch (const std::exception&) {
        // The pairing model then works without a coordinator.
    }

    std::shared_ptr<TemporarySharingRuntime> sharing;
    try {
        // The transport is made before the runtime, so a refused origin throws while sharing is
        // still null.
        auto transport =
            TemporarySharingTransport::live(endpoint.baseURL, endpoint.allowsInsecureTransport, executor);
        sharing = TemporarySharingRuntime::make(
            executor,
            {.signer = signer,
             .transport = std::move(transport),
             .networking = std::move(networking),
             .native = LoopbackRFBConnection::qualifiedConnector(),
             .clock = HostAccessClock::live(),
             .enhancedGuestQualified = [] { return NativeScreenSharingProbe::enhancedGuestQualified(); }},
            guestSharingQualified);
    } catch (const std::exception&) {
        // The controller then offers no temporary sharing.
    }

    // The controller is made in either case; without a sharing runtime it gets the unavailable
    // client in its place.
    auto controller =
        LinkController::make(executor, identities->identityClient(),
                             sharing ? sharing->runtimeClient() : LinkAccessRuntimeClient::unavailable(),
                             LinkFeatureFlags{.machinePersistentAccess = false}, LinkClock::live());

    // Must stay ahead of the final call, which moves the coordinator, the platform and the clock
    // into the model and leaves nothing usable here.
    auto pairing = DevicePairingModel::create(coordinator, platform, clock);

    auto diagnostics = LinkDiagnosticsJournal::app().shared_from_this();
    auto connectivity = ListenerRouteCatalog::shared().connectivity();

    // Moving the authority out does not take it from pairing, because the policy callback holds
    // its own shared pointers to the authority and the worker.
    return make({.controller = std::move(controller),
                 .pairing = std::move(pairing),
                 .authorization = std::move(authority),
                 .gateway = std::move(gateway),
                 .workerControls = AfterLoginWorkerControls::forClient(worker),
                 .connectivity = std::move(connectivity),
                 .diagnostics = std::move(diagnostics),
                 .readNative = [] { return NativeSharingReadiness::inspect(NativeScreenSharingProbe::isBinaryQualified()); },
                 .transportTests = TransportTestSettings::live(environment),
                 .coordinator = std::move(coordinator),
                 .runtime = std::move(sharing),
                 .endpoint = std::move(endpoint)},
                std::move(platform), std::move(clock));
}

}  // namespace vantely
