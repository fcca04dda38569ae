#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PortMappingCore/ExternalAddressReport.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/TransportProtocol.hpp"
#include "UPnPCore/UPnPAction.hpp"

// The Internet gateway actions of the WANIPConnection and WANPPPConnection
// services that the gateway client invokes: status, external address, and
// adding, deleting and reading port mappings. Arguments go in the services'
// declared order; the first invalid input ends the build.

namespace vantely::UPnPActions {

/// WANIPConnection and WANPPPConnection.
const UPnPServiceKinds& connectionServiceKinds();

struct GetStatusInfo {
    struct Response {
        std::string connectionStatus;
        std::optional<std::string> lastConnectionError;
        std::optional<std::uint32_t> uptime;

        /// "Connected" or "Up", exactly.
        bool isConnected() const { return connectionStatus == "Connected" || connectionStatus == "Up"; }
        bool operator==(const Response&) const = default;
    };

    static constexpr std::string_view name = "GetStatusInfo";
    static const UPnPServiceKinds& serviceKinds() { return connectionServiceKinds(); }
    SOAPArgumentList arguments() const { return {}; }
    static Response decode(const SOAPArguments& output);
};

struct GetExternalIPAddress {
    using Response = ExternalAddressReport;

    static constexpr std::string_view name = "GetExternalIPAddress";
    static const UPnPServiceKinds& serviceKinds() { return connectionServiceKinds(); }
    SOAPArgumentList arguments() const { return {}; }
    /// Never throws: an absent or blank text is empty, IPv6 text or anything
    /// but a dotted quad is malformed.
    static Response decode(const SOAPArguments& output);
};

struct AddPortMapping {
    using Response = UPnPEmptyResponse;

    std::optional<InternetAddress> remoteHost;
    std::uint16_t externalPort = 0;
    TransportProtocol transport = TransportProtocol::tcp;
    std::uint16_t internalPort = 0;
    InternetAddress internalClient;
    bool enabled = true;
    std::string description;
    std::uint32_t leaseDuration = 0;

    static constexpr std::string_view name = "AddPortMapping";
    /// The largest lease the services allow (WANIPConnection:2 section 2.3.15), a week.
    static constexpr std::uint32_t maximumLeaseDuration = 604800;
    static const UPnPServiceKinds& serviceKinds() { return connectionServiceKinds(); }
    SOAPArgumentList arguments() const;
    static Response decode(const SOAPArguments&) { return {}; }
};

/// What names one mapping on the router: any remote host when absent.
struct PortMappingKey {
    std::optional<InternetAddress> remoteHost;
    std::uint16_t externalPort = 0;
    TransportProtocol transport = TransportProtocol::tcp;

    /// NewRemoteHost, NewExternalPort, NewProtocol.
    SOAPArgumentList arguments() const;
    bool operator==(const PortMappingKey&) const = default;
};

struct DeletePortMapping {
    using Response = UPnPEmptyResponse;

    PortMappingKey key;

    static constexpr std::string_view name = "DeletePortMapping";
    static const UPnPServiceKinds& serviceKinds() { return connectionServiceKinds(); }
    SOAPArgumentList arguments() const { return key.arguments(); }
    static Response decode(const SOAPArguments&) { return {}; }
};

/// One mapping as the router reports it.
struct PortMappingEntry {
    std::uint16_t internalPort = 0;
    /// As reported, trimmed; not checked.
    std::string internalClient;
    bool enabled = false;
    std::string description;
    std::uint32_t leaseDuration = 0;

    /// `internalClient` as an address, when it is one.
    std::optional<InternetAddress> internalAddress() const;
    bool operator==(const PortMappingEntry&) const = default;
};

struct GetSpecificPortMappingEntry {
    using Response = PortMappingEntry;

    PortMappingKey key;

    static constexpr std::string_view name = "GetSpecificPortMappingEntry";
    static const UPnPServiceKinds& serviceKinds() { return connectionServiceKinds(); }
    SOAPArgumentList arguments() const { return key.arguments(); }
    static Response decode(const SOAPArguments& output);
};

struct GetGenericPortMappingEntry {
    struct Response {
        std::string remoteHost;
        std::uint16_t externalPort = 0;
        TransportProtocol transport = TransportProtocol::tcp;
        PortMappingEntry entry;

        bool operator==(const Response&) const = default;
    };

    std::uint16_t index = 0;

    static constexpr std::string_view name = "GetGenericPortMappingEntry";
    static const UPnPServiceKinds& serviceKinds() { return connectionServiceKinds(); }
    SOAPArgumentList arguments() const;
    static Response decode(const SOAPArguments& output);
};

}  // namespace vantely::UPnPActions
