#pragma once

#include "Platform/Files/UserDirectories.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"

namespace vantely {

/// The worker's self-test: a worker over a throw-away intent folder
/// ($XDG_RUNTIME_DIR/vantely-link/vantely-worker-smoke-<UUID>) without any
/// network, keychain or service, started, paused once (which writes the
/// folder's intent at revision 1) and stopped. Returns its snapshot; the
/// folder is removed on every path. Throws what the worker's steps throw:
/// the runtime folder's error when there is none, and WorkerIntentFailure
/// `unavailable` for one the worker refuses (see openAfterLoginRuntimeFolder).
AfterLoginWorkerSnapshot runAfterLoginWorkerSmokeTest(
    const files::UserEnvironment& environment = files::UserEnvironment::ofProcess());

}  // namespace vantely
