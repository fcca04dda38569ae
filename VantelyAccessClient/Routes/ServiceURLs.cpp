/*
 * Decides which service base URLs are acceptable and derives other URLs by cutting and rejoining
 * their text. URLText splits a URL into four views; the two path functions work out a new path and
 * hand it to with, which joins the pieces and parses the result again. acceptServiceBaseURL uses
 * the same split to see the scheme as written, and tries the secure rule before the local one.
 */
#include "VantelyAccessClient/Routes/ServiceURLs.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

/// The URL's text cut round its path, escapes kept.
struct URLText {
    /// As written, before the ":": URL::scheme() is lower-cased.
    std::string_view scheme;
    /// From the ":" after the scheme up to the path.
    std::string_view authority;
    std::string_view path;
    /// The query and the fragment, with their "?" and "#".
    std::string_view rest;

    // The views copy nothing, so the text they were cut from must outlive this object.
    explicit URLText(const URL& url) {
        std::string_view text = url.absoluteString();
        std::size_t colon = text.find(':');
        scheme = text.substr(0, colon);
        std::size_t pathStart = colon + 1;
        if (url.hasAuthority()) pathStart = std::min(text.find_first_of("/?#", colon + 3), text.size());
        std::size_t pathEnd = std::min(text.find_first_of("?#", pathStart), text.size());
        authority = text.substr(colon, pathStart - colon);
        path = text.substr(pathStart, pathEnd - pathStart);
        rest = text.substr(pathEnd);
    }

    // An empty newScheme keeps the present scheme; query and fragment are carried over.
    URL with(std::string_view newScheme, std::string_view newPath) const {
        std::string text(newScheme.empty() ? scheme : newScheme);
        text.append(authority).append(newPath).append(rest);
        auto url = URL::parse(text);
        if (!url) fail(PairingError::invalidLink);
        return *url;
    }
};

bool isSecureBase(const URL& base, std::string_view scheme) {
    return scheme == "https" && net::http::isServiceHostOnStandardPort(base, settings::processServiceSettings().serviceHost);
}

bool isLocalBase(const URL& base, std::string_view scheme, bool allowLocalHTTP) {
    return allowLocalHTTP && scheme == "http" && net::http::isLoopbackHostName(base.host());
}

bool isBare(const URL& base) {
    return net::http::hasNoCredentialsQueryOrFragment(base) && (base.path().empty() || base.path() == "/");
}

}  // namespace

ServiceBaseKind acceptServiceBaseURL(const URL& base, bool allowLocalHTTP) {
    URLText text(base);
    if (!isBare(base)) fail(PairingError::invalidLink);
    if (isSecureBase(base, text.scheme)) return ServiceBaseKind::secure;
    if (isLocalBase(base, text.scheme, allowLocalHTTP)) return ServiceBaseKind::local;
    fail(PairingError::invalidLink);
}

URL appendingPathComponent(const URL& url, std::string_view component, std::string_view scheme) {
    URLText text(url);
    std::string path(text.path);
    // An empty path gets its leading slash here too.
    if (!path.ends_with('/')) path.push_back('/');
    path.append(component);
    return text.with(scheme, path);
}

URL deletingLastPathComponents(const URL& url, std::size_t count) {
    URLText text(url);
    std::string_view path = text.path;
    for (std::size_t removed = 0; removed < count; ++removed) {
        if (path.ends_with('/')) path.remove_suffix(1);
        std::size_t slash = path.rfind('/');
        // With no slash left the path becomes empty, and further rounds leave it so; "/v3/relay"
        // goes to "/v3", then to empty.
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    }
    return text.with({}, path.empty() && url.hasAuthority() ? "/" : path);
}

}  // namespace vantely
