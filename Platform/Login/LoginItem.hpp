#pragma once

#include <filesystem>
#include <optional>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Login/AutostartLoginItem.hpp"
#include "Platform/Login/CommandRunner.hpp"
#include "Platform/Login/LoginItemDefinition.hpp"
#include "Platform/Login/LoginItemState.hpp"
#include "Platform/Login/SystemdLoginItem.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace vantely::login {

/// The folder the desktop and the user's service manager read settings
/// from: $XDG_CONFIG_HOME when absolute, else ~/.config. Throws
/// std::system_error (files::FilesError::noHomeDirectory) without either.
std::filesystem::path configurationHome(const files::UserEnvironment& environment);

/// The login item on this machine: a systemd user unit while the user's
/// service manager runs (its socket $XDG_RUNTIME_DIR/systemd/private
/// exists, looked for at each call), else an autostart entry.
class LoginItem {
public:
    LoginItem(LoginItemDefinition definition, const files::UserEnvironment& environment,
              CommandRunner runner = liveCommandRunner(), runtime::Clock clock = runtime::Clock::continuous());

    LoginItemState status() const;
    void registerItem() const;
    /// Removes every kind of registration there is: the unit (whose file
    /// alone is removed when no service manager runs) and the autostart
    /// entry. The operation holds a copy of this object.
    runtime::asio::awaitable<void> unregisterItem() const { return unregistration(*this); }

    bool usesSystemd() const;
    /// The folder that holds the registration of the kind in use.
    std::filesystem::path registrationFolder() const;

private:
    static runtime::asio::awaitable<void> unregistration(LoginItem self);

    std::optional<std::filesystem::path> managerSocket_;
    SystemdLoginItem systemd_;
    AutostartLoginItem autostart_;
};

/// Shows `folder` in the desktop's file manager (xdg-open, detached); does
/// nothing without a desktop session (DISPLAY and WAYLAND_DISPLAY unset) and
/// ignores every failure.
void openLoginItems(const std::filesystem::path& folder);

}  // namespace vantely::login
