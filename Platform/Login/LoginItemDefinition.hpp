#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantely::login {

/// One variable the worker is started with.
struct EnvironmentVariable {
    std::string name;
    std::string value;
};

/// What the login item starts and how the running worker is found: the
/// registration's texts are made from it, and removing the item stops the
/// process that serves `socketPath` and waits for `lockPath` to be free.
struct LoginItemDefinition {
    /// The unit's name without its suffix; the unit file is NAME.service and
    /// the autostart entry NAME.desktop.
    std::string unitName;
    /// The unit's description.
    std::string description;
    /// The autostart entry's Name.
    std::string autostartName;
    /// An absolute path.
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    /// Set for the worker on top of what the service manager or the desktop
    /// gives it.
    std::vector<EnvironmentVariable> environment;
    std::filesystem::path socketPath;
    std::filesystem::path lockPath;

    std::string unitFileName() const { return unitName + ".service"; }
    std::string autostartFileName() const { return unitName + ".desktop"; }
};

/// Throws std::invalid_argument, naming the field, unless every value can be
/// written into a unit file and a desktop entry: a unit name of letters,
/// digits and ":_.-"; non-empty description and name; an absolute executable
/// path; variable names of letters, digits and "_" not starting with a
/// digit; and no value holding a control character (a newline among them)
/// or bytes that are not UTF-8.
void requireRepresentable(const LoginItemDefinition& definition);

}  // namespace vantely::login
