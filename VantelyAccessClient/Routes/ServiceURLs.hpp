#pragma once

#include <cstddef>
#include <string_view>

#include "Platform/Core/URL.hpp"

// Where the service's URLs may lead and how the clients' URLs are derived
// from its base URL. Every comparison is exact and case-sensitive, scheme
// included: a base that does not spell its scheme as expected is refused
// rather than normalised. Derived URLs are edited as text, so a path keeps
// its escapes exactly as the service was given them.

namespace vantely {

enum class ServiceBaseKind {
    /// "https" to the service's own host on port 443.
    secure,
    /// Plain "http" to a loopback host: a service run for local testing.
    local,
};

/// Accepts a service base URL: "https" to the configured service host with no
/// port or port 443, or, when `allowLocalHTTP`, "http" to 127.0.0.1, localhost
/// or ::1 on any port; in both cases with no user, password, query or fragment
/// and no path but "/". Anything else is PairingError::invalidLink.
ServiceBaseKind acceptServiceBaseURL(const URL& base, bool allowLocalHTTP);

/// `url` with `component` appended to its path ("/" + component, a trailing
/// "/" of the path not doubled) and, when given, its scheme replaced.
/// PairingError::invalidLink when the result is no URL (too long).
URL appendingPathComponent(const URL& url, std::string_view component, std::string_view scheme = {});

/// `url` with its last `count` path components removed (a trailing "/" is
/// no component). PairingError::invalidLink when the result is no URL.
URL deletingLastPathComponents(const URL& url, std::size_t count);

}  // namespace vantely
