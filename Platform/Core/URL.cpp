/*
 * Splits a URL into its parts and refuses text that is not well formed. Parsing cuts from the
 * outside in: scheme, fragment, query, then authority and path, so that a delimiter inside a later
 * part is not taken for an earlier one. Each part is checked before it is decoded. User, password,
 * host and path are stored decoded, while query and fragment keep their escapes.
 */
#include "Platform/Core/URL.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/Core/HexDigit.hpp"

namespace vantely {
namespace {

bool isUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

/// True when every character is unreserved, a sub-delimiter, one of `extra`,
/// or part of a well-formed percent escape.
bool isWellFormed(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // An escape needs two more characters: in "%4" the index i + 2 is 2, equal to the
            // size, so it is refused before anything is read past the end.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

/// Decodes text that `isWellFormed` accepted, so every escape is complete.
std::string percentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // "%2F" gives 2 * 16 + 15 = 47, the character "/".
            decoded.push_back(static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Checks the characters and that there is at least one, not how the groups are arranged.
bool isValidIPv6Literal(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; });
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (text.size() > maximumLength) return std::nullopt;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !isValidScheme(text.substr(0, colon))) return std::nullopt;
    URL url;
    url.text_ = std::string(text);
    url.scheme_ = std::string(text.substr(0, colon));
    // Schemes compare without regard to case, so "HTTP" is stored as "http"; text_ keeps the
    // spelling given.
    std::transform(url.scheme_.begin(), url.scheme_.end(), url.scheme_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest = text.substr(colon + 1);

    // The fragment goes first because it may itself contain "?", which would otherwise be taken
    // for the start of a query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        auto fragment = rest.substr(hash + 1);
        if (!isWellFormed(fragment, ":@/?")) return std::nullopt;
        url.fragment_ = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        auto query = rest.substr(question + 1);
        if (!isWellFormed(query, ":@/?")) return std::nullopt;
        url.query_ = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        url.hasAuthority_ = true;
        rest.remove_prefix(2);
        // The query is already cut off, so a "/" inside it cannot be mistaken for the end of the
        // authority.
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // Splits at the last "@". An earlier one stays in the user info, where only its escaped
        // form is accepted, so "a@b@host" is refused.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            auto userInfo = authority.substr(0, at);
            if (!isWellFormed(userInfo, ":")) return std::nullopt;
            // The first colon separates user from password, so a password may contain more colons.
            // Splitting before decoding keeps an escaped colon, "%3A", inside the user name.
            auto separator = userInfo.find(':');
            url.user_ = percentDecode(userInfo.substr(0, separator));
            if (separator != std::string_view::npos) url.password_ = percentDecode(userInfo.substr(separator + 1));
            authority = authority.substr(at + 1);
        }
        // A bracketed address contains colons of its own, so the port is looked for only after the
        // "]". In "[::1]:80" the bracket closes at 4, the host is the 3 characters from 1, and
        // ":80" remains.
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos || !isValidIPv6Literal(authority.substr(1, close - 1))) return std::nullopt;
            url.host_ = std::string(authority.substr(1, close - 1));
            authority = authority.substr(close + 1);
            if (!authority.empty() && authority[0] != ':') return std::nullopt;
        } else {
            auto portColon = authority.find(':');
            auto host = authority.substr(0, portColon);
            if (!isWellFormed(host, "")) return std::nullopt;
            url.host_ = percentDecode(host);
            authority = portColon == std::string_view::npos ? std::string_view{} : authority.substr(portColon);
        }
        // Both branches leave either nothing or text that starts with the port's colon. "host:"
        // stores an empty port, for which port() returns nothing.
        if (!authority.empty()) {
            auto port = authority.substr(1);
            if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
            url.port_ = std::string(port);
        }
    }
    if (!isWellFormed(rest, ":@/")) return std::nullopt;
    url.path_ = percentDecode(rest);
    return url;
}

std::optional<std::uint16_t> URL::port() const {
    // Parsing admitted digits only, so with 1 to 5 of them stoul can neither throw nor overflow.
    // Leading zeros count towards the five: "00080" is 80, but "000080" yields nothing.
    if (!port_ || port_->empty() || port_->size() > 5) return std::nullopt;
    unsigned long value = std::stoul(*port_);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Ignores trailing slashes, so "/a/b/" gives "b". The path "/" keeps its one slash and gives an
// empty string, and a path without a slash is returned whole.
std::string URL::lastPathComponent() const {
    std::string_view path = path_;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vantely
