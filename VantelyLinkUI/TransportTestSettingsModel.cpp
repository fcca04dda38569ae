#include "VantelyLinkUI/TransportTestSettingsModel.hpp"

#include <utility>

namespace vantely {
namespace {

/// The stored policy; the default in preview or when the store cannot say.
TransportTestPolicy transportTestSettingsInitialPolicy(const TransportTestSettings& store, bool isPreview) {
    if (isPreview) return TransportTestPolicy::defaultPolicy();
    try {
        return store.load();
    } catch (...) {
        // Unreadable settings are no reason to bother the user: both routes stay on.
        return TransportTestPolicy::defaultPolicy();
    }
}

}  // namespace

TransportTestSettingsModel::TransportTestSettingsModel(TransportTestSettings store, bool isPreview)
    : storedPolicy_(transportTestSettingsInitialPolicy(store, isPreview)),
      store_(std::move(store)),
      isPreview_(isPreview) {}

void TransportTestSettingsModel::setPolicy(const TransportTestPolicy& policy) {
    if (policy == storedPolicy_.get()) return;
    if (isPreview_) {
        storedPolicy_.set(policy);
        return;
    }
    try {
        store_.save(policy);
    } catch (...) {
        // The error itself is not the user's business; the policy in force stays.
        saveFailed_.set(true);
        return;
    }
    storedPolicy_.set(policy);
    saveFailed_.set(false);
}

void TransportTestSettingsModel::resetToDefault() { setPolicy(TransportTestPolicy::defaultPolicy()); }

}  // namespace vantely
