/*
 * Keeps one process-wide outcome behind a lock: empty, settings, or a captured exception. A
 * question copies the outcome out, fills it first when it is empty, and then returns or rethrows
 * from its own copy after the lock is released.
 */
#include "Platform/Settings/ProcessServiceSettings.hpp"

#include <cstdlib>
#include <exception>
#include <utility>
#include <variant>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Settings/ServiceSettingsFile.hpp"

namespace vantely::settings {
namespace {

/// Nothing read yet, the settings, or why they cannot be used.
using ProcessSettings = std::variant<std::monostate, ServiceSettings, std::exception_ptr>;

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
runtime::LockedState<ProcessSettings>& processSettings() {
    static runtime::LockedState<ProcessSettings> state;
    return state;
}

std::optional<std::string> processVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Turns any exception into a value, so a failure can be stored like settings and thrown again on
// later calls.
ProcessSettings readProcessSettings() {
    try {
        return readServiceSettings(files::UserEnvironment::ofProcess(), processVariable);
    } catch (...) {
        return std::current_exception();
    }
}

}  // namespace

ServiceSettings processServiceSettings() {
    auto known = processSettings().withLock([](const ProcessSettings& held) { return held; });
    if (std::holds_alternative<std::monostate>(known)) {
        // Read outside the lock; two first questions at once both read, and the first answer stays.
        auto read = readProcessSettings();
        // Whoever stores first wins, including a replacement made during the read; returning
        // `held` makes the loser adopt that outcome.
        known = processSettings().withLock([&](ProcessSettings& held) {
            if (std::holds_alternative<std::monostate>(held)) held = std::move(read);
            return held;
        });
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&known)) std::rethrow_exception(*failure);
    return std::get<ServiceSettings>(known);
}

void replaceProcessServiceSettings(std::optional<ServiceSettings> settings) {
    ProcessSettings replacement;
    // Otherwise `replacement` stays monostate, the variant's first alternative.
    if (settings) replacement = std::move(*settings);
    processSettings().withLock([&](ProcessSettings& held) { held = std::move(replacement); });
}

}  // namespace vantely::settings
