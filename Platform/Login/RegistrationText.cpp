/*
 * Looks up one value in a single pass over the text. The result is a view into the caller's text,
 * so it is valid only as long as that text is.
 */
#include "Platform/Login/RegistrationText.hpp"

namespace vantely::login {
namespace {

std::string_view registrationTrimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string_view> registrationValue(std::string_view text, std::string_view group, std::string_view key) {
    std::optional<std::string_view> found;
    std::string_view currentGroup;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = registrationTrimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // A lone "[" does not end in "]", so a header has at least two characters and size() - 2
        // cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            currentGroup = line.substr(1, line.size() - 2);
            continue;
        }
        std::size_t equals = line.find('=');
        if (currentGroup != group || equals == std::string_view::npos) continue;
        // Only the first "=" splits the line, so "Key = a=b" gives "a=b"; the scan goes on because
        // a later assignment replaces this one.
        if (registrationTrimmed(line.substr(0, equals)) == key) found = registrationTrimmed(line.substr(equals + 1));
    }
    return found;
}

}  // namespace vantely::login
