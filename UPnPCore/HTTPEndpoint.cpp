/*
 * Turns URL text into plain HTTP endpoints made of a literal address, a port and a request target.
 * absolute() takes a full URL apart, and resolved() joins a reference to a base endpoint, handing
 * over to absolute() when the reference has a scheme. Both end in make(), which checks the result,
 * so text that can't be used gives no endpoint rather than an exception. Host names are not looked
 * up.
 */
#include "UPnPCore/HTTPEndpoint.hpp"

#include <vector>

#include "UPnPCore/UPnPText.hpp"

namespace vantely {
namespace {

constexpr std::uint16_t defaultPort = 80;

bool isValidTarget(std::string_view target) {
    return target.starts_with('/') && target.size() <= HTTPEndpoint::maximumTargetBytes && isVisibleASCII(target) &&
           target.find('#') == std::string_view::npos;
}

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint16_t> portNumber(std::string_view text) {
    // Five digits keep the value at 99999 or less, so the sum can't overflow. "00080" gives 80;
    // "0" and "70000" fail the range check below.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!isASCIIDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

struct Authority {
    InternetAddress address;
    std::uint16_t port = defaultPort;
};

/// A literal host (IPv6 only in brackets, IPv4 only without) and an optional port; no user information.
std::optional<Authority> authority(std::string_view text) {
    if (text.empty() || text.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host;
    std::optional<std::string_view> portText;
    bool bracketed = text.front() == '[';
    if (bracketed) {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // "[::1]:8080" gives the host "::1" and, after the bracket, ":8080", from which the port
        // text "8080" is taken. Anything but a colon after the bracket is refused.
        host = text.substr(1, close - 1);
        auto after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        auto colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) portText = text.substr(colon + 1);
    }
    auto address = InternetAddress::parse(decodedText(viewOf(host)));
    if (!address || (address->family() == AddressFamily::ipv6) != bracketed) return std::nullopt;
    Authority parsed{*address};
    // A colon with nothing after it leaves empty port text, which is refused; only a missing colon
    // means the default port.
    if (portText) {
        auto port = portNumber(*portText);
        if (!port) return std::nullopt;
        parsed.port = *port;
    }
    return parsed;
}

/// RFC 3986 section 3.1: a letter, then letters, digits, "+", "-" or ".", before the first ":".
bool hasScheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isASCIILetter(text.front())) return false;
    for (char c : text.substr(1, colon - 1))
        if (!isASCIILetter(c) && !isASCIIDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

/// RFC 3986 section 5.2.4 for a path that begins with "/": "." segments
/// dropped, ".." segments taking the segment before them along, a path that
/// ended in either keeping its final "/".
std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    bool endsInDirectory = false;
    // The path must not be empty. Each round then takes the text up to the next slash, so "/a/"
    // gives "a" and an empty segment, which keeps the final slash.
    path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        auto segment = path.substr(0, slash);
        bool last = slash == std::string_view::npos;
        endsInDirectory = last && (segment == "." || segment == "..");
        if (segment == "..") {
            // A ".." with nothing before it is dropped, so a path can't climb above "/".
            if (!segments.empty()) segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        if (last) break;
        path.remove_prefix(slash + 1);
    }
    std::string result;
    for (auto segment : segments) {
        result += '/';
        result += segment;
    }
    // "/a/b/../c" comes out as "/a/c". "/a/b/.." leaves the segment "a" and gets its final slash
    // here, as "/a/"; "/.." leaves nothing and becomes "/".
    if (endsInDirectory || result.empty()) result += '/';
    return result;
}

/// RFC 3986 section 5.2.2 for a reference without scheme and authority, its fragment removed.
std::string resolvedTarget(std::string_view reference, std::string_view baseTarget) {
    // The query is split off first, so slashes and dots in it are not taken for path segments.
    auto question = reference.find('?');
    auto path = reference.substr(0, question);
    auto basePath = baseTarget.substr(0, baseTarget.find('?'));
    std::string query;
    if (question != std::string_view::npos)
        query = std::string(reference.substr(question));
    else if (path.empty() && basePath.size() < baseTarget.size())
        query = std::string(baseTarget.substr(basePath.size()));
    // An empty path means the base document itself. With the base "/dev/desc.xml?x=1", the
    // reference "?y=2" gives "/dev/desc.xml?y=2", and an empty one keeps "?x=1".
    if (path.empty()) return std::string(basePath) + query;
    if (path.starts_with('/')) return withoutDotSegments(path) + query;
    // Drops the file name but keeps the slash: "/dev/desc.xml" gives "/dev/", so "ctl" becomes
    // "/dev/ctl". A base target begins with "/", so the search finds one.
    auto directory = basePath.substr(0, basePath.rfind('/') + 1);
    return withoutDotSegments(std::string(directory) + std::string(path)) + query;
}

/// The address as a URL's host: IPv6 in brackets (RFC 3986 section 3.2.2).
std::string hostText(const InternetAddress& address) {
    if (address.family() == AddressFamily::ipv4) return address.description();
    std::string host = "[";
    host += address.description();
    host += ']';
    return host;
}

}  // namespace

std::optional<HTTPEndpoint> HTTPEndpoint::make(InternetAddress address, std::uint16_t port, std::string target) {
    if (port == 0 || address.isUnspecified() || !isValidTarget(target)) return std::nullopt;
    return HTTPEndpoint(address, port, std::move(target));
}

std::optional<HTTPEndpoint> HTTPEndpoint::absolute(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.size() <= scheme.size() || !asciiCaseInsensitiveEquals(url.substr(0, scheme.size()), scheme))
        return std::nullopt;
    auto rest = url.substr(scheme.size());
    auto authorityEnd = rest.find_first_of("/?#");
    auto parsed = authority(rest.substr(0, authorityEnd));
    if (!parsed) return std::nullopt;
    auto target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    target = target.substr(0, target.find('#'));
    auto decoded = decodedText(viewOf(target));
    if (!decoded.starts_with('/')) decoded.insert(decoded.begin(), '/');
    return make(parsed->address, parsed->port, std::move(decoded));
}

std::optional<HTTPEndpoint> HTTPEndpoint::resolved(std::string_view reference, const HTTPEndpoint& base) {
    auto text = trimmedText(reference);
    if (text.empty()) return std::nullopt;
    if (hasScheme(text)) return absolute(text);
    // A reference that names its own host must be stopped here, or resolvedTarget() would read the
    // host as part of a path on the base.
    if (text.starts_with("//")) return std::nullopt;
    // For "#top" nothing is left after the cut, which resolves to the base's own target.
    auto withoutFragment = std::string_view(text).substr(0, text.find('#'));
    // Address and port come from the base. make() checks again, as a joined target can exceed the
    // size limit even when both parts were within it.
    return make(base.address(), base.port(), resolvedTarget(withoutFragment, base.target()));
}

std::string HTTPEndpoint::hostHeader() const {
    return port_ == defaultPort ? hostText(address_) : hostText(address_) + ":" + std::to_string(port_);
}

std::string HTTPEndpoint::description() const {
    // Unlike the host header, this writes the port even when it is 80.
    return "http://" + hostText(address_) + ":" + std::to_string(port_) + target_;
}

}  // namespace vantely
