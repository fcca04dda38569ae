/*
 * Reads the command line in one pass from left to right, where --foreground stands alone and any
 * other argument takes the one after it as its value. The first usage error ends the pass with
 * nothing, so no half-read options reach the caller.
 */
#include "VantelyLinkMapping/MappingServiceOptions.hpp"

#include <charconv>

namespace vantely {

namespace {

std::optional<std::chrono::seconds> mappingOptionsIdleExit(std::string_view text) {
    long long seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number must fill the whole text: "30s" stops before its end, while an empty text or an
    // overflowing number sets the error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (seconds < 1 || seconds > MappingServiceOptions::longestIdleExit.count()) return std::nullopt;
    return std::chrono::seconds(seconds);
}

}  // namespace

std::optional<MappingServiceOptions> MappingServiceOptions::parse(std::span<const std::string> arguments) {
    MappingServiceOptions options;
    bool hasRole = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--foreground") {
            options.foreground = true;
            continue;
        }
        // Checked before the name is looked at, so a trailing --role and a trailing unknown
        // argument both fail here.
        if (index + 1 == arguments.size()) return std::nullopt;
        const std::string& value = arguments[++index];
        if (argument == "--role") {
            auto role = caseNamed<MappingClientRole>(value);
            if (!role) return std::nullopt;
            options.role = *role;
            hasRole = true;
        } else if (argument == "--idle-exit-seconds") {
            auto idleExit = mappingOptionsIdleExit(value);
            if (!idleExit) return std::nullopt;
            options.idleExit = *idleExit;
        } else {
            return std::nullopt;
        }
    }
    // The role has a default value, so without this flag a forgotten --role would quietly serve
    // the app role.
    if (!hasRole) return std::nullopt;
    return options;
}

}  // namespace vantely
