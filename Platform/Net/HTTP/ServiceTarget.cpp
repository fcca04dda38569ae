/*
 * Turns a URL into what a connection needs: host, port, security and request target. webSocket()
 * and http() share targetOf() and differ in their scheme names and in the error that refuses a
 * URL. The loopback test decides whether a plain scheme is let through.
 */
#include "Platform/Net/HTTP/ServiceTarget.hpp"

#include <array>
#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/HTTPError.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"

namespace vantely::net::http {
namespace {

// The same for WebSocket URLs (RFC 6455 section 3) and HTTP URLs.
constexpr std::uint16_t securePort = 443;
constexpr std::uint16_t plainPort = 80;

/// Characters a path keeps as they are (RFC 3986 section 3.3 pchar and "/").
bool keptInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte: a space (0x20) becomes "%20", and a "%" becomes "%25" because it is not
// among the kept characters.
std::string percentEncodedPath(std::string_view path) {
    static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string encoded;
    // The bytes must be unsigned: a negative char would give a negative index into the hex table.
    for (unsigned char c : path) {
        if (keptInPath(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0F]);
        }
    }
    return encoded;
}

struct Schemes {
    std::string_view secure;
    std::string_view plain;
    // Carries the caller's own error code, so the same refusal reads as a WebSocket or an HTTP
    // failure.
    boost::system::error_code refusal;
};

ServiceTarget targetOf(const URL& url, const Schemes& schemes) {
    // Always throws, so the code after a call to it relies on the check having passed.
    auto refuseURL = [&] { throw boost::system::system_error(schemes.refusal); };
    ServiceTarget target;
    if (url.scheme() == schemes.secure) target.secure = true;
    else if (url.scheme() == schemes.plain && isLoopbackHostName(url.host())) target.secure = false;
    else refuseURL();
    if (url.host().empty()) refuseURL();
    target.host = url.host();
    if (url.portText()) {
        auto port = url.port();
        // A port that is written but yields no number, or is 0, refuses the URL; it is not
        // replaced by the default.
        if (!port || *port == 0) refuseURL();
        target.port = *port;
    } else {
        target.port = target.secure ? securePort : plainPort;
    }
    target.resource = url.path().empty() ? "/" : percentEncodedPath(url.path());
    // The query is appended as the URL gives it, without the encoding the path gets.
    if (url.query()) target.resource += "?" + *url.query();
    return target;
}

}  // namespace

bool isLoopbackHostName(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

bool isServiceHostOnStandardPort(const URL& url, std::string_view serviceHostName) {
    return url.host() == serviceHostName && (!url.portText() || url.port() == securePort);
}

bool hasNoCredentialsQueryOrFragment(const URL& url) {
    return !url.user() && !url.password() && !url.query() && !url.fragment();
}

ServiceTarget ServiceTarget::webSocket(const URL& url) {
    return targetOf(url, Schemes{"wss", "ws", WebSocketError::urlRefused});
}

ServiceTarget ServiceTarget::http(const URL& url) { return targetOf(url, Schemes{"https", "http", HTTPError::urlRefused}); }

std::string ServiceTarget::hostHeader() const {
    // A colon in the host can only mean an IPv6 literal here. "::1" on port 8443 gives
    // "[::1]:8443", and a secure "example.com" on 443 stays "example.com".
    std::string header = host.find(':') == std::string::npos ? host : "[" + host + "]";
    if (port != (secure ? securePort : plainPort)) header += ":" + std::to_string(port);
    return header;
}

}  // namespace vantely::net::http
