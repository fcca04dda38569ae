#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PCPCore/PCPNonce.hpp"
#include "PCPCore/PCPVersion.hpp"
#include "PortMappingEngine/UPnPDeviceIdentity.hpp"

namespace vantely {

/// Which provider made a journaled side effect, under which provider-level
/// identity, so the adapter that made it can recognise and undo it later.
/// The payloads (a PCP nonce, a UPnP marker, the device) let whoever holds
/// them delete the mapping, so the text form names the provider only:
/// "pcp-v2(redacted)". JSON: an object with exactly one member, the case
/// name, whose value is an object of the payload.
struct ProviderOwnership {
    struct PCP {
        static constexpr std::string_view caseName = "pcp";
        /// The PCP version number; the file reader accepts only 1 and 2.
        std::uint8_t version = 0;
        /// The high 64 and the low 32 bits of the 96-bit mapping nonce.
        std::uint64_t nonceHigh = 0;
        std::uint32_t nonceLow = 0;

        friend bool operator==(const PCP&, const PCP&) = default;
        auto fields() const { return std::tie(version, nonceHigh, nonceLow); }
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("version", &PCP::version), field("nonceHigh", &PCP::nonceHigh),
                              field("nonceLow", &PCP::nonceLow)};
        }
    };
    struct NATPMP : PayloadFreeCase<NATPMP> {
        static constexpr std::string_view caseName = "natPMP";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    struct UPnPPortMapping {
        static constexpr std::string_view caseName = "upnpPortMapping";
        UPnPDeviceIdentity device;
        std::uint16_t externalPort = 0;
        /// The ownership marker written into the mapping's description.
        std::string marker;

        friend bool operator==(const UPnPPortMapping&, const UPnPPortMapping&) = default;
        auto fields() const { return std::tie(device, externalPort, marker); }
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("device", &UPnPPortMapping::device),
                              field("externalPort", &UPnPPortMapping::externalPort),
                              field("marker", &UPnPPortMapping::marker)};
        }
    };
    /// An IPv6 firewall pinhole: stored, read, compared and printed, though
    /// no adapter makes or claims one.
    struct UPnPPinhole {
        static constexpr std::string_view caseName = "upnpPinhole";
        UPnPDeviceIdentity device;
        std::uint16_t uniqueID = 0;

        friend bool operator==(const UPnPPinhole&, const UPnPPinhole&) = default;
        auto fields() const { return std::tie(device, uniqueID); }
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("device", &UPnPPinhole::device), field("uniqueID", &UPnPPinhole::uniqueID)};
        }
    };
    struct SystemDNSSD : PayloadFreeCase<SystemDNSSD> {
        static constexpr std::string_view caseName = "systemDNSSD";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    using Value = std::variant<PCP, NATPMP, UPnPPortMapping, UPnPPinhole, SystemDNSSD>;

    /// Initialised explicitly: GCC judges the cases nested here not default
    /// constructible while this struct is incomplete, which leaves the
    /// variant without a default constructor, and a record decoder starts
    /// from a default value.
    Value value{PCP{}};

    /// The pcp case made with `version` and `nonce`.
    static ProviderOwnership pcp(PCPVersion version, PCPNonce nonce);
    /// The nonce of a pcp ownership, rebuilt from its halves; nothing for the other cases.
    std::optional<PCPNonce> pcpNonce() const;

    /// "pcp-v2", "natpmp", "upnp", "upnp-pinhole" or "system".
    std::string providerLabel() const;
    /// The label and "(redacted)", for logs and debug output alike.
    std::string description() const;
    /// What a structured dump shows, as (name, value) pairs: "provider", the label.
    std::vector<std::pair<std::string, std::string>> debugView() const;

    friend bool operator==(const ProviderOwnership&, const ProviderOwnership&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProviderOwnership& ownership);

}  // namespace vantely

template <>
struct std::hash<vantely::ProviderOwnership> {
    std::size_t operator()(const vantely::ProviderOwnership& ownership) const noexcept {
        return vantely::hashChoice(ownership.value);
    }
};
