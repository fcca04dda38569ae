// This Mac's own device group: preparing, creating, re-reading, shrinking,
// leaving and dissolving it.

#include <utility>

#include "VantelyLinkUI/DevicePairingModel.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Lowers the model's managing flag on every way out of a group operation.
class DevicePairingManagingScope {
public:
    // Callers test isManaging() and build this scope with no suspension between the two, so on the
    // main actor two group operations cannot both get past the test.
    explicit DevicePairingManagingScope(runtime::Observed<bool>& flag) : flag_(flag) { flag_.set(true); }
    ~DevicePairingManagingScope() { flag_.set(false); }
    DevicePairingManagingScope(const DevicePairingManagingScope&) = delete;
    DevicePairingManagingScope& operator=(const DevicePairingManagingScope&) = delete;

private:
    // Refers to the model's own flag, so the model must outlive the coroutine that holds the
    // scope.
    runtime::Observed<bool>& flag_;
};

}  // namespace

// Can be called repeatedly: Ready and Preparing return at once, while a Failed or Unlinked state
// is tried again. Preparing is set before the first suspension, which keeps a second call from
// running alongside.
asio::awaitable<void> DevicePairingModel::prepare() {
    if (isPreview_ || preparation().is<Preparation::Ready>() || preparation().is<Preparation::Preparing>()) co_return;
    if (!coordinator_) {
        preparation_.set(Preparation{Preparation::Failed{PairingError::unavailable}});
        co_return;
    }
    preparation_.set(Preparation{Preparation::Preparing{}});
    auto span = openSpan(AccessDiagnosticEvent::Stage::enrollment);
    auto coordinator = coordinator_;
    std::exception_ptr failure;
    try {
        auto preparing = coordinator->prepareHost();
        auto prepared = co_await std::move(preparing);
        // Published before the device is read. If localDevice() then throws, the group stays
        // visible although preparation_ becomes Failed.
        group_.set(std::move(prepared));
        auto reading = coordinator->localDevice();
        auto device = co_await std::move(reading);
        localDeviceID_.set(device.id);
    } catch (...) {
        failure = std::current_exception();
    }
    span.finish(failure);
    if (!failure) {
        // A refusal as unauthorized means that this Mac has no group to use, so it becomes
        // Unlinked and not an error. Other failures keep their code: an exception that is no
        // PairingFailure, for example, gives Failed with unavailable.
        preparation_.set(Preparation{Preparation::Ready{}});
    } else if (const auto code = devicePairingErrorCode(failure); code == PairingError::unauthorized) {
        preparation_.set(Preparation{Preparation::Unlinked{}});
    } else {
        preparation_.set(Preparation{Preparation::Failed{code}});
    }
}

asio::awaitable<void> DevicePairingModel::createGroup() {
    if (isPreview_ || isManaging() || !coordinator_) co_return;
    DevicePairingManagingScope managing(isManaging_);
    deviceProblem_.set(std::nullopt);
    auto coordinator = coordinator_;
    std::exception_ptr failure;
    try {
        auto creating = coordinator->startNewOwnerGroup();
        auto created = co_await std::move(creating);
        group_.set(std::move(created));
        // Holds as soon as the group exists. If reading the device fails afterwards, the end of
        // the method replaces it with Failed, while group_ keeps the new group.
        preparation_.set(Preparation{Preparation::Ready{}});
        auto reading = coordinator->localDevice();
        auto device = co_await std::move(reading);
        localDeviceID_.set(device.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const auto code = devicePairingErrorCode(failure);
    deviceProblem_.set(code);
    preparation_.set(Preparation{Preparation::Failed{code}});
}

// Reads the device first and the group second, publishing each as it arrives, so a failing group
// read still leaves a fresh device id and the previous group. It does not raise the managing flag.
asio::awaitable<void> DevicePairingModel::refreshGroup() {
    if (!coordinator_ || isManaging()) co_return;
    auto coordinator = coordinator_;
    std::exception_ptr failure;
    try {
        auto reading = coordinator->localDevice();
        auto device = co_await std::move(reading);
        localDeviceID_.set(device.id);
        auto refreshing = coordinator->currentOwnerGroup();
        auto current = co_await std::move(refreshing);
        group_.set(std::move(current));
        // A Ready state needs a group, so an empty answer turns it into Unlinked. Other states
        // stay: Failed remains Failed even when no group comes back.
        if (preparation().is<Preparation::Ready>() && !group()) preparation_.set(Preparation{Preparation::Unlinked{}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) deviceProblem_.set(devicePairingErrorCode(failure));
}

asio::awaitable<void> DevicePairingModel::revoke(UUID deviceID) {
    if (isPreview_ || isManaging()) co_return;
    DevicePairingManagingScope managing(isManaging_);
    deviceProblem_.set(std::nullopt);
    if (!coordinator_) {
        group_.set(std::nullopt);
        co_return;
    }
    auto coordinator = coordinator_;
    std::exception_ptr failure;
    try {
        auto revoking = coordinator->revokeMember(deviceID, std::nullopt);
        auto changed = co_await std::move(revoking);
        // The coordinator's answer replaces the whole group; the member is not removed locally.
        // After a failure the old member list therefore stays on view.
        group_.set(std::move(changed));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) deviceProblem_.set(devicePairingErrorCode(failure));
}

asio::awaitable<void> DevicePairingModel::leaveGroup(bool dissolve) {
    if (isPreview_ || isManaging() || !coordinator_ || !group()) co_return;
    // Copied before cancel() suspends, because group_ can change while this coroutine waits.
    const UUID groupID = group()->id;
    DevicePairingManagingScope managing(isManaging_);
    deviceProblem_.set(std::nullopt);
    auto coordinator = coordinator_;
    std::exception_ptr failure;
    try {
        // Ends the poll first, since a late answer could write the group back into group_ after it
        // was left. It stands inside the try so that a failing clean-up is reported in
        // deviceProblem_ and no leave or dissolve is sent.
        co_await cancel();
        auto changing = dissolve ? coordinator->dissolveGroup(groupID) : coordinator->leaveGroup(groupID);
        co_await std::move(changing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        deviceProblem_.set(devicePairingErrorCode(failure));
        co_return;
    }
    // Cleared after the coordinator has succeeded; on failure the return above keeps the group on
    // view.
    group_.set(std::nullopt);
    preparation_.set(Preparation{Preparation::Unlinked{}});
}

}  // namespace vantely
