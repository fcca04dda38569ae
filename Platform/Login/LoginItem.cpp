/*
 * Chooses between two kinds of login item, a systemd user unit and an autostart entry, and
 * forwards each operation to the one that fits. The choice rests on whether the service manager's
 * socket exists at the time of the call, so it can change during the object's life. Removal is the
 * exception to plain forwarding, as it also clears what the other kind left behind.
 */
#include "Platform/Login/LoginItem.hpp"

#include <cstdlib>
#include <exception>
#include <system_error>

#include "Platform/Files/FilesError.hpp"
#include "Platform/Login/DetachedLaunch.hpp"
#include "Platform/Login/RegistrationFile.hpp"

namespace vantely::login {
namespace {

// Unset, empty and relative values all count as absent, so the callers have a single case to
// handle.
std::optional<std::filesystem::path> loginAbsolute(const std::optional<std::string>& value) {
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> loginManagerSocket(const files::UserEnvironment& environment) {
    auto runtime = loginAbsolute(environment.runtimeDirectory);
    if (!runtime) return std::nullopt;
    return *runtime / "systemd" / "private";
}

bool loginVariableIsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::filesystem::path configurationHome(const files::UserEnvironment& environment) {
    if (auto configured = loginAbsolute(environment.configHome)) return *configured;
    auto home = loginAbsolute(environment.home);
    if (!home) throw std::system_error(files::FilesError::noHomeDirectory);
    return *home / ".config";
}

// The member order matters: systemd_ is initialized first and copies the definition and the clock,
// then autostart_ takes them by move. Swapping the two members would hand systemd_ moved-from
// values. Construction throws when there is no configuration home.
LoginItem::LoginItem(LoginItemDefinition definition, const files::UserEnvironment& environment, CommandRunner runner,
                     runtime::Clock clock)
    : managerSocket_(loginManagerSocket(environment)),
      systemd_(definition, configurationHome(environment) / "systemd" / "user", std::move(runner), clock),
      autostart_(std::move(definition), configurationHome(environment) / "autostart", std::move(clock)) {}

// The error code overload does not throw; a socket that cannot be examined counts as no manager.
bool LoginItem::usesSystemd() const {
    std::error_code error;
    return managerSocket_ && std::filesystem::exists(*managerSocket_, error);
}

LoginItemState LoginItem::status() const { return usesSystemd() ? systemd_.status() : autostart_.status(); }

void LoginItem::registerItem() const {
    if (usesSystemd())
        systemd_.registerItem();
    else
        autostart_.registerItem();
}

// Taking the object by value puts it in the coroutine's frame, so the caller's LoginItem may be
// gone before the operation ends.
runtime::asio::awaitable<void> LoginItem::unregistration(LoginItem self) {
    // Asked once, so a manager that starts or stops during the awaits cannot switch the branch
    // halfway.
    const bool systemd = self.usesSystemd();
    if (systemd) {
        auto removal = self.systemd_.unregisterItem();
        co_await std::move(removal);
    } else {
        // No manager to tell: a unit file left from a session that had one goes.
        removeRegistrationFile(self.systemd_.unitPath());
    }
    // Without a manager this runs even when no entry is there, since it also stops the worker.
    // With one, it runs only for a leftover entry, and not at all if removing the unit threw.
    if (!systemd || self.autostart_.isInstalled()) {
        auto removal = self.autostart_.unregisterItem();
        co_await std::move(removal);
    }
}

std::filesystem::path LoginItem::registrationFolder() const {
    return usesSystemd() ? systemd_.unitFolder() : autostart_.autostartFolder();
}

void openLoginItems(const std::filesystem::path& folder) {
    // An empty variable counts as unset.
    if (!loginVariableIsSet("DISPLAY") && !loginVariableIsSet("WAYLAND_DISPLAY")) return;
    try {
        launchDetached({"xdg-open", folder.native()}, {});
    } catch (const std::exception&) {
        // Showing the folder is a courtesy; the registration is unaffected.
    }
}

}  // namespace vantely::login
