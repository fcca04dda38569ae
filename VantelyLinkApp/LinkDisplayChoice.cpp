/*
 * Works out from arguments and environment which Qt platform plugins would be tried, and whether
 * one of them could start. The list from platforms is what canOpen judges, using the caller's
 * probes; waylandSocket and x11Display name the displays concerned. Environment and probes come in
 * as functions, so nothing here contacts a display itself.
 */
#include "VantelyLinkApp/LinkDisplayChoice.hpp"

#include <algorithm>

namespace vantely {

namespace {

/// The value after the first of Qt's "-NAME" or "--NAME" options among the
/// arguments (the executable's path skipped), when one follows.
std::optional<std::string> qtOption(const std::vector<std::string>& arguments, std::string_view name) {
    // Stops one short of the end, so an option given last, with no value after it, counts as
    // absent.
    for (std::size_t index = 1; index + 1 < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        // Dropping one dash makes "--platform" and "-platform" compare alike; a bare "platform"
        // still fails the dash test below.
        if (argument.starts_with("--")) argument.remove_prefix(1);
        if (argument.starts_with('-') && argument.substr(1) == name) return arguments[index + 1];
    }
    return std::nullopt;
}

std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> names;
    while (!list.empty()) {
        const auto separator = list.find(';');
        // Empty entries are dropped: "wayland;;xcb" gives two names.
        if (const auto name = list.substr(0, separator); !name.empty()) names.emplace_back(name);
        if (separator == std::string_view::npos) break;
        list.remove_prefix(separator + 1);
    }
    return names;
}

bool isSet(const LinkDisplayChoice::Variable& variable, std::string_view name) {
    return variable(name).has_value();
}

}  // namespace

std::vector<std::string> LinkDisplayChoice::platforms(const std::vector<std::string>& arguments,
                                                      const Variable& variable) {
    if (auto named = qtOption(arguments, "platform")) return splitList(*named);
    // A variable that is set but empty falls through to the session's defaults.
    if (auto chosen = variable("QT_QPA_PLATFORM"); chosen && !chosen->empty()) return splitList(*chosen);
    std::vector<std::string> preferred;
    if (isSet(variable, "WAYLAND_DISPLAY") || variable("XDG_SESSION_TYPE") == "wayland") preferred.emplace_back("wayland");
    preferred.emplace_back("xcb");
    return preferred;
}

bool LinkDisplayChoice::canOpen(const std::vector<std::string>& platforms, const Probes& probes) {
    // Stops at the first plugin that can start, so later probes are not run; an empty list gives
    // false.
    return std::any_of(platforms.begin(), platforms.end(), [&](const std::string& platform) {
        // Cuts the options off, so "xcb:opt" is judged as "xcb"; without a ':' the whole name
        // stays.
        const std::string_view name = std::string_view(platform).substr(0, platform.find(':'));
        if (name == "xcb") return probes.x11();
        if (name.starts_with("wayland")) return probes.wayland();
        return true;
    });
}

std::optional<std::string> LinkDisplayChoice::waylandSocket(const Variable& variable) {
    const std::string name = variable("WAYLAND_DISPLAY").value_or("wayland-0");
    if (name.starts_with('/')) return name;
    const auto runtime = variable("XDG_RUNTIME_DIR");
    // An empty folder counts as none, since joining it would give a path at the root, such as
    // "/wayland-0".
    if (!runtime || runtime->empty()) return std::nullopt;
    return *runtime + "/" + name;
}

std::optional<std::string> LinkDisplayChoice::x11Display(const std::vector<std::string>& arguments) {
    return qtOption(arguments, "display");
}

}  // namespace vantely
