#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

namespace {

/// Every installation still alive, oldest first: the last one is in force,
/// and one that goes out of order takes only itself away.
struct InstalledConsentSettings {
    std::uint64_t lastGeneration = 0;
    std::vector<std::pair<std::uint64_t, ScreenSharingConsentSettings>> stack;
};

runtime::LockedState<InstalledConsentSettings>& installedConsentSettings() {
    static runtime::LockedState<InstalledConsentSettings> settings;
    return settings;
}

}  // namespace

std::string ScreenSharingConsentSettings::defaultPasswordFile() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + "/.vnc/passwd";
}

ScreenSharingConsent::Installation::Installation(Installation&& other) noexcept
    : generation_(std::exchange(other.generation_, 0)) {}

ScreenSharingConsent::Installation::~Installation() {
    if (generation_ == 0) return;
    // The settings leave the lock before they are destroyed: a prompt's
    // captures may do anything when they go.
    std::optional<ScreenSharingConsentSettings> removed;
    installedConsentSettings().withLock([&](InstalledConsentSettings& installed) {
        auto found = std::find_if(installed.stack.begin(), installed.stack.end(),
                                  [&](const auto& entry) { return entry.first == generation_; });
        if (found == installed.stack.end()) return;
        removed = std::move(found->second);
        installed.stack.erase(found);
    });
}

ScreenSharingConsent::Installation ScreenSharingConsent::install(ScreenSharingConsentSettings settings) {
    const std::uint64_t generation = installedConsentSettings().withLock([&](InstalledConsentSettings& installed) {
        const std::uint64_t next = ++installed.lastGeneration;
        installed.stack.emplace_back(next, std::move(settings));
        return next;
    });
    return Installation(generation);
}

ScreenSharingConsentSettings ScreenSharingConsent::installed() {
    return installedConsentSettings().withLock([](const InstalledConsentSettings& installed) {
        if (installed.stack.empty()) return ScreenSharingConsentSettings{};
        return installed.stack.back().second;
    });
}

}  // namespace vantely
