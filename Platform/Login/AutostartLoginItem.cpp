/*
 * Manages a worker's start at login through an autostart entry, and also starts or stops the
 * worker at once. Status is derived afresh from the entry on disk, so changes made by others show
 * up.
 */
#include "Platform/Login/AutostartLoginItem.hpp"

#include <unistd.h>

#include <system_error>

#include "Platform/Login/AutostartText.hpp"
#include "Platform/Login/DetachedLaunch.hpp"
#include "Platform/Login/RegistrationFile.hpp"
#include "Platform/Login/RunningWorker.hpp"
#include "Platform/Login/WorkerLockWait.hpp"

namespace vantely::login {

AutostartLoginItem::AutostartLoginItem(LoginItemDefinition definition, std::filesystem::path autostartFolder,
                                       runtime::Clock clock)
    : definition_(std::move(definition)), autostartFolder_(std::move(autostartFolder)), clock_(std::move(clock)) {}

LoginItemState AutostartLoginItem::status() const {
    std::optional<std::string> text;
    try {
        text = readRegistrationFile(entryPath());
    } catch (const std::system_error&) {
        return LoginItemState::unknown;
    }
    if (!text) return LoginItemState::notInstalled;
    AutostartEntry entry = readAutostart(*text);
    // A disabled entry is reported as blocked even when its executable is missing too, because
    // this test comes first.
    if (entry.disabled) return LoginItemState::blocked;
    if (entry.executable && ::access(entry.executable->c_str(), X_OK) != 0) return LoginItemState::executableMissing;
    return LoginItemState::enabled;
}

void AutostartLoginItem::registerItem() const {
    // The entry is written first, so if that throws, no worker is launched without a registration.
    writeRegistrationFile(autostartFolder_, definition_.autostartFileName(), renderAutostart(definition_));
    std::vector<std::string> argv{definition_.executable.native()};
    argv.insert(argv.end(), definition_.arguments.begin(), definition_.arguments.end());
    launchDetached(argv, definition_.environment);
}

// Taking self by value keeps the copy in the coroutine frame, so the caller's object may go away
// during the wait.
runtime::asio::awaitable<void> AutostartLoginItem::unregistration(AutostartLoginItem self) {
    removeRegistrationFile(self.entryPath());
    stopRunningWorker(self.definition_.socketPath, self.definition_.executable);
    auto wait = awaitWorkerLockFree(self.definition_.lockPath, self.clock_);
    co_await std::move(wait);
}

bool AutostartLoginItem::isInstalled() const {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link at the entry's path still counts as
    // installed.
    return std::filesystem::exists(std::filesystem::symlink_status(entryPath(), error));
}

}  // namespace vantely::login
