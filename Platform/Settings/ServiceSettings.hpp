#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/URL.hpp"

// Which service the program's roles use, as the person who runs them has
// configured it: the service's host name (every join and share link names
// it too), the STUN servers its direct routes ask, and a file of authorities
// trusted for the service besides the system's. Without a configuration
// these are the built-in values; a deployment of its own replaces them.

namespace vantely::settings {

/// The built-in service host: a placeholder a deployment replaces.
inline constexpr std::string_view builtInServiceHost = "access.vantely.app";

/// A STUN server asked on its own port.
struct STUNServer {
    std::string host;
    std::uint16_t port = 0;

    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("host", &STUNServer::host), field("port", &STUNServer::port)};
    }
    friend bool operator==(const STUNServer&, const STUNServer&) = default;
};

/// A binding round asks at most this many servers (each answer is one sample
/// of the NAT profile a peer accepts, and a peer takes at most 8).
inline constexpr std::size_t largestSTUNServerCount = 8;

/// The service's own STUN server on the standard STUN port (RFC 5389 section
/// 18.4), and a public one beside it, so one operator's outage or one
/// server's view does not decide what a device learns of its NAT.
std::vector<STUNServer> builtInSTUNServers();

struct ServiceSettings {
    /// A name that is a URL's whole host, with no port.
    std::string serviceHost = std::string(builtInServiceHost);
    /// At most `largestSTUNServerCount`; none turns STUN off.
    std::vector<STUNServer> stunServers = builtInSTUNServers();
    /// The file of PEM certificates named by the configuration, and its text.
    std::optional<std::filesystem::path> trustedAuthoritiesFile;
    std::string trustedAuthorities;
    /// A whole base URL (text that parses as one) in place of
    /// "https://<serviceHost>", for a test service (plain "http" on
    /// loopback) or a one-off run.
    std::optional<std::string> serviceURL;

    /// "https://<serviceHost>": what links and benchmark links name.
    URL secureServiceURL() const;
    /// `serviceURL`, else `secureServiceURL()`.
    URL serviceBaseURL() const;
    /// Exactly when the base is spelt with the scheme "http" (a loopback test service).
    bool allowsLocalHTTP() const;

    friend bool operator==(const ServiceSettings&, const ServiceSettings&) = default;
};

/// True for a name that is a URL's whole host: every base URL is built from it.
bool isServiceHostName(std::string_view name);

}  // namespace vantely::settings
