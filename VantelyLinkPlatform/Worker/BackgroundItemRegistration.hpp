#pragma once

#include <functional>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Login/LoginItemDefinition.hpp"
#include "Platform/Login/LoginItemState.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkPlatform/Diagnostics/BackgroundItemStatus.hpp"

// The after-login worker's login item as the worker client sees it: its
// state and the two changes the client makes to it. Every closure may be
// called from any thread; `status` and `registerItem` block for the service
// manager's answer, `unregister` suspends until the worker has stopped.

namespace vantely {

struct BackgroundItemRegistration {
    std::function<BackgroundItemStatus()> status;
    /// Installs and starts the item; the login item's errors pass unchanged.
    std::function<void()> registerItem;
    /// Removes the item and stops its worker; errors pass unchanged.
    std::function<runtime::asio::awaitable<void>()> unregister;

    /// The user's login item (Platform/Login), made afresh for each call.
    static BackgroundItemRegistration live(files::UserEnvironment environment = files::UserEnvironment::ofProcess());
};

/// What the client reads of a login item's state.
BackgroundItemStatus backgroundItemStatus(login::LoginItemState state);

/// The worker's login item: this program's resolved executable with
/// "--after-login-worker", the registration policy revision and the XDG
/// variables that make both ends find one set of folders (the service
/// configuration among them; no service variable is copied), and the control socket and worker lock in the runtime folder.
login::LoginItemDefinition afterLoginItemDefinition(const files::UserEnvironment& environment);

/// Shows the folder that holds the worker's registration, so the user can
/// see or unblock it; nothing without a desktop session, never fails.
void openAfterLoginItems(const files::UserEnvironment& environment = files::UserEnvironment::ofProcess());

}  // namespace vantely
