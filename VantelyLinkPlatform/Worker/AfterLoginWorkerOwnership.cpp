/*
 * Takes the worker lock on construction and holds its descriptor until destruction.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerOwnership.hpp"

namespace vantely {

AfterLoginWorkerOwnership::AfterLoginWorkerOwnership(const AfterLoginIntentFileStore& store)
    : descriptor_(store.takeWorkerLock()) {}

}  // namespace vantely
