/*
 * Drives a user unit through an injected command runner and turns its answers into login item
 * states. Registration writes the unit file, then has the manager reload and start it; removal
 * stops the unit, deletes the file, reloads, and ends by waiting for the worker's lock. Status
 * turns a failed command or an unclear answer into `unknown`, whereas registration and removal
 * throw. Nothing is cached between calls: what counts is systemd's answer and the unit file on
 * disk.
 */
#include "Platform/Login/SystemdLoginItem.hpp"

#include <unistd.h>

#include <exception>
#include <optional>
#include <stdexcept>

#include "Platform/Login/RegistrationFile.hpp"
#include "Platform/Login/UnitText.hpp"
#include "Platform/Login/WorkerLockWait.hpp"

namespace vantely::login {
namespace {

/// The value of `key` in `systemctl show` output, when it appears exactly once.
std::optional<std::string_view> systemdProperty(std::string_view output, std::string_view key) {
    std::optional<std::string_view> found;
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        // The size test guards the index, and requiring "=" right after the key keeps a longer
        // name with the same start from matching; "LoadState=loaded" gives "loaded".
        if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
        if (found) return std::nullopt;
        found = line.substr(key.size() + 1);
    }
    return found;
}

/// How a loaded unit's file state reads; nothing for one this code does not know.
std::optional<LoginItemState> systemdFileState(std::string_view unitFileState) {
    if (unitFileState == "disabled") return LoginItemState::notInstalled;
    if (unitFileState == "enabled" || unitFileState == "enabled-runtime" || unitFileState == "linked")
        return LoginItemState::enabled;
    if (unitFileState == "masked" || unitFileState == "masked-runtime") return LoginItemState::blocked;
    return std::nullopt;
}

LoginItemState systemdStateOf(std::string_view output) {
    auto load = systemdProperty(output, "LoadState");
    auto file = systemdProperty(output, "UnitFileState");
    // A property with an empty value, as in "UnitFileState=", still counts as present; only a
    // missing or repeated one ends here.
    if (!load || !file) return LoginItemState::unknown;
    if (*load == "not-found") return LoginItemState::notInstalled;
    if (*load == "masked") return LoginItemState::blocked;
    if (*load != "loaded") return LoginItemState::unknown;
    return systemdFileState(*file).value_or(LoginItemState::unknown);
}

std::string systemdCommandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& word : argv) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

SystemdLoginItem::SystemdLoginItem(LoginItemDefinition definition, std::filesystem::path unitFolder,
                                   CommandRunner runner, runtime::Clock clock)
    : definition_(std::move(definition)),
      unitFolder_(std::move(unitFolder)),
      runner_(std::move(runner)),
      clock_(std::move(clock)) {}

LoginItemState SystemdLoginItem::status() const {
    CommandResult result;
    try {
        result =
            runner_({"systemctl", "--user", "show", "--property=LoadState,UnitFileState", definition_.unitFileName()});
    } catch (const std::exception&) {
        return LoginItemState::unknown;
    }
    if (result.timedOut || result.exitCode != 0) return LoginItemState::unknown;
    LoginItemState state = systemdStateOf(result.output);
    if (state == LoginItemState::enabled && executableIsGone()) return LoginItemState::executableMissing;
    return state;
}

bool SystemdLoginItem::executableIsGone() const {
    try {
        auto text = readRegistrationFile(unitPath());
        auto executable = text ? unitExecutable(*text) : std::nullopt;
        // No unit file, or no readable ExecStart, gives false: the program is called gone only
        // when a path was read and access() refuses to execute it.
        return executable && ::access(executable->c_str(), X_OK) != 0;
    } catch (const std::system_error&) {
        // A unit file that cannot be read says nothing about its executable.
        return false;
    }
}

void SystemdLoginItem::registerItem() const {
    writeRegistrationFile(unitFolder_, definition_.unitFileName(), renderUnit(definition_));
    // The reload must stand between the write and `enable`, or the manager could start the unit
    // from the text it had loaded before. Both commands run even when the file was already up to
    // date, so a call that failed halfway can be repeated.
    systemctl({"daemon-reload"});
    systemctl({"enable", "--now", definition_.unitFileName()});
}

// Static with `self` by value, so the coroutine frame owns the item across suspension; a member
// coroutine would hold only a `this` pointer.
runtime::asio::awaitable<void> SystemdLoginItem::unregistration(SystemdLoginItem self) {
    try {
        self.systemctl({"disable", "--now", self.definition_.unitFileName()});
    } catch (const std::runtime_error&) {
        // Without our unit file there was nothing of ours to disable.
        if (self.isInstalled()) throw;
    }
    removeRegistrationFile(self.unitPath());
    self.systemctl({"daemon-reload"});
    // The wait comes last, after the stop and the removal, so a timeout here leaves the unit file
    // already gone.
    auto wait = awaitWorkerLockFree(self.definition_.lockPath, self.clock_);
    co_await std::move(wait);
}

bool SystemdLoginItem::isInstalled() const {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as installed; a status
    // that cannot be read counts as not installed.
    return std::filesystem::exists(std::filesystem::symlink_status(unitPath(), error));
}

void SystemdLoginItem::systemctl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandResult result = runner_(argv);
    if (result.timedOut) throw std::runtime_error(systemdCommandText(argv) + " did not finish in time");
    if (result.exitCode != 0)
        throw std::runtime_error(systemdCommandText(argv) + " failed with exit status " +
                                 std::to_string(result.exitCode));
}

}  // namespace vantely::login
