#pragma once

#include "Platform/Files/OwnedDescriptor.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"

namespace vantely {

/// The one running worker of the user: holds the exclusive lock of the
/// store's "worker.lock" for as long as it lives, on a close-on-exec
/// descriptor, so no child inherits it. The kernel releases the lock when the
/// value goes away or the process ends, however it ends. Move-only.
class AfterLoginWorkerOwnership {
public:
    /// WorkerIntentFailure: `busy` while another worker owns the lock, or
    /// opening the lock file fails as the store's files do.
    explicit AfterLoginWorkerOwnership(const AfterLoginIntentFileStore& store);

    int descriptor() const { return descriptor_.get(); }

private:
    files::OwnedDescriptor descriptor_;
};

}  // namespace vantely
