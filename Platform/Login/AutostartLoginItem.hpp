#pragma once

#include <filesystem>

#include "Platform/Login/LoginItemDefinition.hpp"
#include "Platform/Login/LoginItemState.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace vantely::login {

/// The login item as an XDG autostart entry in `autostartFolder`
/// ($XDG_CONFIG_HOME/autostart), for desktops without a systemd user
/// manager. Nothing supervises the worker here: registering starts it at
/// once, and removing the entry stops it through its socket.
class AutostartLoginItem {
public:
    AutostartLoginItem(LoginItemDefinition definition, std::filesystem::path autostartFolder,
                       runtime::Clock clock = runtime::Clock::continuous());

    /// No entry → notInstalled; Hidden=true or X-GNOME-Autostart-enabled=false
    /// → blocked; else enabled, or executableMissing when the program its
    /// Exec= runs is gone; an entry that cannot be read → unknown.
    LoginItemState status() const;

    /// Writes the entry when its text differs and starts the worker detached
    /// (launchDetached), with the definition's variables. Throws
    /// std::invalid_argument (renderAutostart) or std::system_error (the
    /// file, the start).
    void registerItem() const;

    /// Removes the entry, sends SIGTERM to the worker that serves the
    /// socket when it proves to be ours (stopRunningWorker), then waits for
    /// its lock (awaitWorkerLockFree). Throws std::system_error. The
    /// operation holds a copy of this object.
    runtime::asio::awaitable<void> unregisterItem() const { return unregistration(*this); }

    /// Whether the entry is there.
    bool isInstalled() const;
    const std::filesystem::path& autostartFolder() const { return autostartFolder_; }

private:
    static runtime::asio::awaitable<void> unregistration(AutostartLoginItem self);
    std::filesystem::path entryPath() const { return autostartFolder_ / definition_.autostartFileName(); }

    LoginItemDefinition definition_;
    std::filesystem::path autostartFolder_;
    runtime::Clock clock_;
};

}  // namespace vantely::login
