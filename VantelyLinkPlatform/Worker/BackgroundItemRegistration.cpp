/*
 * Defines the worker's login item and wraps its status, registration and removal in closures for
 * the client. The definition is worked out from the user environment alone, apart from constants
 * and this program's executable. Each closure builds the item again from its own copy of the
 * environment, so calls share no item. Reading the status and opening the folder swallow failures;
 * registering and unregistering pass them on.
 */
#include "VantelyLinkPlatform/Worker/BackgroundItemRegistration.hpp"

#include <optional>
#include <string>
#include <utility>

#include "Platform/IPC/ServiceLocation.hpp"
#include "Platform/Login/LoginItem.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginServiceConfiguration.hpp"

namespace vantely {
namespace {

constexpr const char* registrationPolicyVariable = "VANTELY_LINK_WORKER_POLICY_REVISION";
// This program's registration policy revision: a worker started without it
// would read as one that needs its registration repaired.
constexpr const char* registrationPolicyRevision = "1";

// An unset or empty value adds no entry. The XDG rules treat an empty variable as unset, so the
// worker falls back to the same default either way.
void registrationAddVariable(login::LoginItemDefinition& definition, const char* name,
                             const std::optional<std::string>& value) {
    if (value && !value->empty()) definition.environment.push_back({name, *value});
}

// The environment goes in twice, for the definition and for the item, so both work from the same
// folders.
login::LoginItem registrationLoginItem(const files::UserEnvironment& environment) {
    return login::LoginItem(afterLoginItemDefinition(environment), environment);
}

}  // namespace

// The switch has no default label, so a compiler can warn when a new state is left out. A value
// matching no case reads as unknown.
BackgroundItemStatus backgroundItemStatus(login::LoginItemState state) {
    switch (state) {
    case login::LoginItemState::notInstalled: return BackgroundItemStatus::notRegistered;
    case login::LoginItemState::enabled: return BackgroundItemStatus::enabled;
    case login::LoginItemState::blocked: return BackgroundItemStatus::requiresApproval;
    case login::LoginItemState::executableMissing: return BackgroundItemStatus::notFound;
    case login::LoginItemState::unknown: break;
    }
    return BackgroundItemStatus::unknown;
}

login::LoginItemDefinition afterLoginItemDefinition(const files::UserEnvironment& environment) {
    ipc::ServiceLocation location =
        ipc::serviceLocation(std::string(AfterLoginServiceConfiguration::socketServiceName), environment);
    login::LoginItemDefinition definition;
    definition.unitName = std::string(AfterLoginServiceConfiguration::plistName);
    definition.description = "Vantely Link after-login worker";
    definition.autostartName = "Vantely Link worker";
    definition.executable = AfterLoginServiceConfiguration::expectedPeerExecutable();
    definition.arguments = {"--after-login-worker"};
    definition.environment.push_back({registrationPolicyVariable, registrationPolicyRevision});
    // The worker reads the service configuration from the folders named
    // here, never from the registering process's variables.
    registrationAddVariable(definition, "XDG_DATA_HOME", environment.dataHome);
    registrationAddVariable(definition, "XDG_STATE_HOME", environment.stateHome);
    registrationAddVariable(definition, "XDG_CONFIG_HOME", environment.configHome);
    definition.socketPath = location.socketPath;
    // The lock sits beside the socket: a socket at /run/user/1000/a/b.sock gives
    // /run/user/1000/a/worker.lock. The name must stay that of the lock the worker takes, or the
    // two would refer to different files.
    definition.lockPath = location.socketPath.parent_path() / "worker.lock";
    return definition;
}

// The environment is captured by value because the closures outlive this call.
BackgroundItemRegistration BackgroundItemRegistration::live(files::UserEnvironment environment) {
    return {
        .status =
            [environment] {
                try {
                    return backgroundItemStatus(registrationLoginItem(environment).status());
                } catch (...) {
                    // No runtime folder or no home: nothing can be said of the item.
                    return BackgroundItemStatus::unknown;
                }
            },
        .registerItem = [environment] { registrationLoginItem(environment).registerItem(); },
        .unregister = [environment]() -> runtime::asio::awaitable<void> {
            // The item lives in the coroutine's frame until the removal has been awaited. The
            // captured environment lives in the closure, which must therefore stay alive until the
            // awaitable has begun to run.
            login::LoginItem item = registrationLoginItem(environment);
            auto removal = item.unregisterItem();
            co_await std::move(removal);
        },
    };
}

void openAfterLoginItems(const files::UserEnvironment& environment) {
    try {
        // Building the item is inside the try as well, since it fails when the folders cannot be
        // found.
        login::openLoginItems(registrationLoginItem(environment).registrationFolder());
    } catch (...) {
        // Only a convenience for the user: nothing to show is no failure.
    }
}

}  // namespace vantely
