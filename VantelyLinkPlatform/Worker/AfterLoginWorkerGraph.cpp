/*
 * Assembles the worker's objects from the bottom up, each layer handed the ones below it. Keychain
 * items back the signer and the policy store; these and the transport go into the authority, which
 * feeds the gateway, then the worker, then the control server. The transport, authority, gateway,
 * worker and server share the caller's executor, while the policy store gets the blocking-work
 * executor. The caller starts the worker and then activates the server.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerGraph.hpp"

#include "Platform/Core/Random.hpp"
#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Gateway/WorkerPolicyPersistence.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyAccessClient/Relay/PairingTransport.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "VantelyLinkPlatform/Connectivity/HostDisplayName.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteCatalog.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"

namespace vantely {

AfterLoginWorkerGraph AfterLoginWorkerGraph::build(const AfterLoginIntentFileStore& store,
                                                   const files::UserEnvironment& environment,
                                                   const runtime::asio::any_io_executor& executor) {
    // Held in a local until the return, so a throw from a later step unwinds it and frees the lock
    // for the next attempt.
    AfterLoginWorkerOwnership ownership(store);
    auto items =
        std::make_shared<keychain::FileKeychainItemStore>(keychain::FileKeychainItemStore::defaultRoot(environment));
    auto identities = DeviceIdentityStore::create(std::string(DeviceIdentityStore::identityService), items);
    auto enrollment = PairingKeychain::create(std::string(PairingKeychain::pairingService), items);
    // Both keychains share one item store and are told apart by service name alone.
    auto highWater = PairingKeychain::create(std::string(PairingKeychain::workerPolicyService), items);
    auto policy =
        WorkerPolicyPersistence::create(blockingWorkExecutor(), enrollment->persistence(), highWater->persistence());
    const auto service = settings::processServiceSettings();
    auto signer = identities->signer(hostDisplayName(), false);
    auto transport = PairingTransport::live(service.serviceBaseURL(), service.allowsLocalHTTP(), executor);
    const auto clock = HostAccessClock::live();
    // The authority is given the policy store's persistence, not the enrollment keychain's own, so
    // what it loads and saves goes through the policy store.
    auto authority =
        HostAccessAuthority::create(executor, {std::move(signer), policy->persistence(), std::move(transport), clock,
                                               [] { return UUID::random(); }, [] { return randomBytes(32); }});
    auto gateway = HostGateway::create(authority, LoopbackRFBConnection::connector(), clock, executor);
    auto worker = AfterLoginWorker::create(gateway, LinkListenerConfiguration::afterLoginNetworking(),
                                           store.intentStore(), clock, executor);
    // The catalog is asked on each call, so an answer shows the connectivity of that moment and
    // not of the build.
    auto server = AfterLoginWorkerControlServer::create(
        worker, [] { return ListenerRouteCatalog::afterLogin().connectivity()->snapshot(); },
        runtime::Clock::continuous(), executor, AfterLoginWorkerControlServer::socketPath(environment));
    // Members are destroyed in reverse order, so the graph drops its server and worker before it
    // gives up the lock.
    return {std::move(ownership), std::move(worker), std::move(server)};
}

}  // namespace vantely
