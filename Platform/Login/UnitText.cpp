#include "Platform/Login/UnitText.hpp"

#include "Platform/Login/RegistrationText.hpp"

namespace vantely::login {
namespace {

/// Characters systemd reads specially inside a quoted word, and how each is
/// written; "$" only where it expands variables (the arguments, not the
/// executable's path nor an assignment).
std::string unitQuoted(std::string_view word, bool expandsVariables) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '\\' || c == '"') quoted += '\\';
        if (c == '%') quoted += '%';
        if (c == '$' && expandsVariables) quoted += '$';
        quoted += c;
    }
    return quoted + "\"";
}

/// A description with its specifiers' "%" doubled; it is not a quoted word.
std::string unitPlainValue(std::string_view value) {
    std::string written;
    for (char c : value) {
        if (c == '%') written += '%';
        written += c;
    }
    return written;
}

/// The first word of a command line, undoing what unitQuoted does (quoted
/// or not); nothing for an unterminated quote or an empty line.
std::optional<std::string> unitFirstWord(std::string_view line) {
    std::size_t index = line.find_first_not_of(" \t");
    if (index == std::string_view::npos) return std::nullopt;
    const bool quoted = line[index] == '"';
    if (quoted) ++index;
    std::string word;
    for (; index < line.size(); ++index) {
        char c = line[index];
        if (quoted && c == '"') return word;
        if (!quoted && (c == ' ' || c == '\t')) break;
        // The executable's "$" is not expanded, so only "%" comes doubled.
        const bool doubled = c == '%' && index + 1 < line.size() && line[index + 1] == c;
        if (c == '\\' || doubled) {
            if (++index == line.size()) return std::nullopt;
            c = line[index];
        }
        word += c;
    }
    if (quoted || word.empty()) return std::nullopt;
    return word;
}

}  // namespace

std::string renderUnit(const LoginItemDefinition& definition) {
    requireRepresentable(definition);
    if (definition.executable.native().find_first_of("\"'\\") != std::string::npos)
        throw std::invalid_argument("the executable path holds a quote or a backslash, which systemd refuses there");
    std::string command = unitQuoted(definition.executable.native(), false);
    for (const auto& argument : definition.arguments) command += " " + unitQuoted(argument, true);

    std::string text = "[Unit]\nDescription=" + unitPlainValue(definition.description) + "\n\n[Service]\n";
    text += "ExecStart=" + command + "\n";
    for (const auto& variable : definition.environment)
        text += "Environment=" + unitQuoted(variable.name + "=" + variable.value, false) + "\n";
    text += "Restart=on-failure\nRestartSec=5\nRestartPreventExitStatus=75\nTimeoutStopSec=10\n";
    text += "\n[Install]\nWantedBy=default.target\n";
    return text;
}

std::optional<std::filesystem::path> unitExecutable(std::string_view unitText) {
    auto line = registrationValue(unitText, "Service", "ExecStart");
    if (!line) return std::nullopt;
    auto word = unitFirstWord(*line);
    if (!word) return std::nullopt;
    return std::filesystem::path(*word);
}

}  // namespace vantely::login
