#pragma once

#include <memory>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControlServer.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerOwnership.hpp"

namespace vantely {

/// What the worker process runs, built in order: the worker lock first (a
/// second worker goes no further), then this device's identity, the
/// pairing and worker-policy keychains with the policy store over them, the
/// configured service's base URL (ProcessServiceSettings.hpp), the host's signer under its display name (which never
/// creates an identity), the pairing transport (plain http only for a base
/// spelt "http"), the host access authority and gateway, the listener
/// configuration's networking, the worker over the intent store, and the
/// control server bound to its socket.
struct AfterLoginWorkerGraph {
    AfterLoginWorkerOwnership ownership;
    std::shared_ptr<AfterLoginWorker> worker;
    std::shared_ptr<AfterLoginWorkerControlServer> server;

    /// Throws what a step throws (WorkerIntentFailure busy for a second
    /// worker, the transport's error for a URL it refuses); what was made is
    /// released, the lock with it.
    static AfterLoginWorkerGraph build(const AfterLoginIntentFileStore& store,
                                       const files::UserEnvironment& environment,
                                       const runtime::asio::any_io_executor& executor);
};

}  // namespace vantely
