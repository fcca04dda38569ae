#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "UPnPCore/RaisedError.hpp"

// The SSDP search of the UPnP Device Architecture's discovery step: the
// M-SEARCH datagram and the unicast responses gateways send back. Searches
// run on IPv4 only; the IPv6 groups are named for completeness.

namespace vantely {

/// The value of an ST header: 1 to 256 visible ASCII bytes.
class SSDPSearchTarget {
public:
    static constexpr std::size_t maximumBytes = 256;

    static std::optional<SSDPSearchTarget> parse(std::string_view text);

    static SSDPSearchTarget internetGatewayDevice2();
    static SSDPSearchTarget internetGatewayDevice1();
    static SSDPSearchTarget wanIPConnection2();
    static SSDPSearchTarget wanIPConnection1();
    static SSDPSearchTarget wanPPPConnection1();
    /// The five targets above, newest device first: every search's default.
    static const std::vector<SSDPSearchTarget>& gatewayTargets();

    const std::string& value() const { return value_; }
    bool operator==(const SSDPSearchTarget&) const = default;

private:
    explicit SSDPSearchTarget(std::string value) : value_(std::move(value)) {}

    std::string value_;
};

VANTELY_ENUM(SSDPMulticastGroup, ipv4, ipv6LinkLocal, ipv6SiteLocal)

inline constexpr std::uint16_t ssdpPort = 1900;

std::string_view groupAddress(SSDPMulticastGroup group);
/// The group's address (IPv6 in brackets), ":" and the port.
std::string groupHostHeader(SSDPMulticastGroup group);

struct SSDPSearchRequest {
    /// MX is clamped to 1 to 5 seconds.
    SSDPSearchRequest(SSDPSearchTarget searchTarget, SSDPMulticastGroup group, std::int64_t maximumWait);

    SSDPSearchTarget searchTarget;
    SSDPMulticastGroup group;
    std::int64_t maximumWait;

    /// HOST, ST, MAN and MX, each line ending in CR LF, then an empty line.
    Bytes bytes() const;

    bool operator==(const SSDPSearchRequest&) const = default;
};

struct SSDPParseError {
    VANTELY_NESTED_ENUM(Kind, tooLarge, malformedStatusLine, notOK, missingLocation, missingSearchTarget)

    Kind kind = Kind::tooLarge;
    /// The status of `notOK`; 0 otherwise.
    std::int64_t statusCode = 0;

    bool operator==(const SSDPParseError&) const = default;
};

using SSDPParseFailure = Raised<SSDPParseError>;

struct SSDPResponse {
    static constexpr std::size_t maximumSize = 2048;

    /// One search response datagram; throws SSDPParseFailure. Line ends may
    /// be LF or CR LF; nothing after the first empty line is read.
    static SSDPResponse parse(ByteView datagram);

    std::int64_t statusCode = 200;
    std::string location;
    std::string searchTarget;
    std::optional<std::string> uniqueServiceName;
    std::optional<std::string> server;
    /// Kept as sent; no max-age is taken from it.
    std::optional<std::string> cacheControl;

    bool operator==(const SSDPResponse&) const = default;
};

}  // namespace vantely
