#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Login/CommandRunner.hpp"
#include "Platform/Login/LoginItemDefinition.hpp"
#include "Platform/Login/LoginItemState.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace vantely::login {

/// The login item as a systemd user unit in `unitFolder`
/// ($XDG_CONFIG_HOME/systemd/user), driven through `systemctl --user`.
/// status and registerItem block the calling thread while the commands run
/// (each at most commandTimeLimit); so does unregisterItem, before its wait
/// for the lock.
class SystemdLoginItem {
public:
    SystemdLoginItem(LoginItemDefinition definition, std::filesystem::path unitFolder,
                     CommandRunner runner = liveCommandRunner(), runtime::Clock clock = runtime::Clock::continuous());

    /// From `systemctl --user show --property=LoadState,UnitFileState`: not
    /// found or disabled → notInstalled; enabled, enabled-runtime or linked
    /// → enabled, or executableMissing when the unit file's executable is
    /// gone; masked → blocked; a failed or timed-out command, or any other
    /// answer → unknown.
    LoginItemState status() const;

    /// Writes the unit when its text differs, then daemon-reload and
    /// `enable --now`. Throws std::invalid_argument (renderUnit),
    /// std::system_error (the file) or std::runtime_error (a command that
    /// failed or timed out).
    void registerItem() const;

    /// `disable --now` (whose failure counts only while our unit file
    /// exists), removes the unit file, daemon-reload, then waits for the
    /// worker's lock (awaitWorkerLockFree). Throws as registerItem does and
    /// as the wait does. The operation holds a copy of this object.
    runtime::asio::awaitable<void> unregisterItem() const { return unregistration(*this); }

    /// Whether the unit file is there.
    bool isInstalled() const;
    const std::filesystem::path& unitFolder() const { return unitFolder_; }
    std::filesystem::path unitPath() const { return unitFolder_ / definition_.unitFileName(); }

private:
    static runtime::asio::awaitable<void> unregistration(SystemdLoginItem self);
    /// Runs `systemctl --user ARGUMENTS...`; throws unless it exits 0.
    void systemctl(const std::vector<std::string>& arguments) const;
    bool executableIsGone() const;

    LoginItemDefinition definition_;
    std::filesystem::path unitFolder_;
    CommandRunner runner_;
    runtime::Clock clock_;
};

}  // namespace vantely::login
