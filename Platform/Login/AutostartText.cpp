/*
 * Turns a login item definition into the text of a desktop entry and reads such a text back.
 * Writing applies two layers in order, quoting each word of the command and then escaping the
 * whole value; reading undoes the value's escapes first and splits into words second. The two
 * directions must change together, because the reader finds the executable by skipping the env
 * prefix that the writer puts in front of it.
 */
#include "Platform/Login/AutostartText.hpp"

#include <stdexcept>
#include <vector>

#include "Platform/Login/RegistrationText.hpp"

namespace vantely::login {
namespace {

constexpr std::string_view autostartGroup = "Desktop Entry";

/// One Exec= word, quoted and escaped (before the string escape of the whole value).
std::string autostartQuoted(std::string_view word) {
    std::string quoted = "\"";
    for (char c : word) {
        // The two layers add up: a$b becomes "a\$b" here and "a\\$b" in the finished entry, and a
        // single backslash ends up as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

/// A string value as a desktop entry holds it: backslashes doubled.
std::string autostartEscaped(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

/// A string value read back: the escapes \s \n \t \r \\ undone.
std::string autostartUnescaped(std::string_view value) {
    std::string text;
    for (std::size_t index = 0; index < value.size(); ++index) {
        char c = value[index];
        // A backslash that ends the value has nothing to escape and is kept.
        if (c == '\\' && index + 1 < value.size()) {
            switch (value[++index]) {
            case 's': c = ' '; break;
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case 'r': c = '\r'; break;
            // Covers the doubled backslash and unknown escapes alike: the backslash goes, the
            // character after it stays.
            default: c = value[index]; break;
            }
        }
        text += c;
    }
    return text;
}

/// The command's words, quoting undone and "%%" read as "%"; nothing for
/// an unterminated quote.
std::optional<std::vector<std::string>> autostartWords(std::string_view command) {
    std::vector<std::string> words;
    std::size_t index = 0;
    while ((index = command.find_first_not_of(' ', index)) != std::string_view::npos) {
        const bool quoted = command[index] == '"';
        if (quoted) ++index;
        std::string word;
        // Only a quoted word can be left open; a bare one ends at a space or at the end of the
        // text.
        bool closed = !quoted;
        for (; index < command.size(); ++index) {
            char c = command[index];
            if (quoted && c == '"') {
                closed = true;
                ++index;
                break;
            }
            if (!quoted && c == ' ') break;
            // A backslash escapes only inside quotes, "%%" collapses in both kinds of word, and a
            // single "%" is kept as it stands.
            const bool escaped =
                (quoted && c == '\\') || (c == '%' && index + 1 < command.size() && command[index + 1] == '%');
            if (escaped && ++index < command.size()) c = command[index];
            word += c;
        }
        if (!closed) return std::nullopt;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

std::string renderAutostart(const LoginItemDefinition& definition) {
    // Has to come first: the escaping below handles only backslashes, so a newline in a value
    // would otherwise end its line and start another key.
    requireRepresentable(definition);
    if (definition.executable.native().find('=') != std::string::npos)
        throw std::invalid_argument("the executable path holds \"=\", which env would read as a variable");
    std::string command;
    if (!definition.environment.empty()) {
        command = "env";
        for (const auto& variable : definition.environment)
            command += " " + autostartQuoted(variable.name + "=" + variable.value);
        command += " ";
    }
    command += autostartQuoted(definition.executable.native());
    for (const auto& argument : definition.arguments) command += " " + autostartQuoted(argument);

    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + autostartEscaped(definition.autostartName) + "\n";
    text += "Exec=" + autostartEscaped(command) + "\n";
    text += "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

AutostartEntry readAutostart(std::string_view entryText) {
    AutostartEntry entry;
    entry.disabled = registrationValue(entryText, autostartGroup, "Hidden") == "true" ||
                     registrationValue(entryText, autostartGroup, "X-GNOME-Autostart-enabled") == "false";
    auto command = registrationValue(entryText, autostartGroup, "Exec");
    // Without a readable command the entry still carries the disabled flag, with no executable.
    if (!command) return entry;
    auto words = autostartWords(autostartUnescaped(*command));
    if (!words) return entry;
    // For env "A=1" "/opt/w" "x" the index moves from 0 past env and A=1 to 2, giving /opt/w. A
    // command of env and assignments alone leaves no executable.
    std::size_t first = 0;
    if (first < words->size() && (*words)[first] == "env")
        for (++first; first < words->size() && (*words)[first].find('=') != std::string::npos;) ++first;
    if (first < words->size()) entry.executable = std::filesystem::path((*words)[first]);
    return entry;
}

}  // namespace vantely::login
