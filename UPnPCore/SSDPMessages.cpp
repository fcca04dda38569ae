/*
 * Writes SSDP search requests and reads the unicast answers to them. A request combines a search
 * target, a multicast group and a wait time into one datagram. An answer passes through size,
 * status line and header checks in that order, and the first one that fails decides the error
 * thrown.
 */
#include "UPnPCore/SSDPMessages.hpp"

#include <algorithm>

#include "UPnPCore/HTTPHeadLines.hpp"
#include "UPnPCore/UPnPText.hpp"

namespace vantely {

std::optional<SSDPSearchTarget> SSDPSearchTarget::parse(std::string_view text) {
    // The value is later written unchanged into the ST line of a request, so this check is what
    // keeps line breaks out of it.
    if (text.empty() || text.size() > maximumBytes || !isVisibleASCII(text)) return std::nullopt;
    return SSDPSearchTarget(std::string(text));
}

SSDPSearchTarget SSDPSearchTarget::internetGatewayDevice2() {
    // Skips parse(), as do the other fixed targets, so these texts must keep to its rules by
    // themselves.
    return SSDPSearchTarget("urn:schemas-upnp-org:device:InternetGatewayDevice:2");
}
SSDPSearchTarget SSDPSearchTarget::internetGatewayDevice1() {
    return SSDPSearchTarget("urn:schemas-upnp-org:device:InternetGatewayDevice:1");
}
SSDPSearchTarget SSDPSearchTarget::wanIPConnection2() {
    return SSDPSearchTarget("urn:schemas-upnp-org:service:WANIPConnection:2");
}
SSDPSearchTarget SSDPSearchTarget::wanIPConnection1() {
    return SSDPSearchTarget("urn:schemas-upnp-org:service:WANIPConnection:1");
}
SSDPSearchTarget SSDPSearchTarget::wanPPPConnection1() {
    return SSDPSearchTarget("urn:schemas-upnp-org:service:WANPPPConnection:1");
}

const std::vector<SSDPSearchTarget>& SSDPSearchTarget::gatewayTargets() {
    // Built once on the first call and kept until the program ends, so callers may hold the
    // reference. For each type, version 2 comes before version 1.
    static const std::vector<SSDPSearchTarget> targets{internetGatewayDevice2(), internetGatewayDevice1(),
                                                       wanIPConnection2(), wanIPConnection1(), wanPPPConnection1()};
    return targets;
}

std::string_view groupAddress(SSDPMulticastGroup group) {
    switch (group) {
    case SSDPMulticastGroup::ipv4: return "239.255.255.250";
    case SSDPMulticastGroup::ipv6LinkLocal: return "ff02::c";
    case SSDPMulticastGroup::ipv6SiteLocal: return "ff05::c";
    }
    return {};
}

std::string groupHostHeader(SSDPMulticastGroup group) {
    auto address = std::string(groupAddress(group));
    // An IPv6 address needs brackets, or its colons would run into the one before the port.
    if (group != SSDPMulticastGroup::ipv4) address = "[" + address + "]";
    return address + ":" + std::to_string(ssdpPort);
}

// The wait is forced into 1 to 5 seconds: 0 becomes 1 and 120 becomes 5.
SSDPSearchRequest::SSDPSearchRequest(SSDPSearchTarget searchTarget, SSDPMulticastGroup group, std::int64_t maximumWait)
    : searchTarget(std::move(searchTarget)), group(group), maximumWait(std::clamp<std::int64_t>(maximumWait, 1, 5)) {}

Bytes SSDPSearchRequest::bytes() const {
    // The quotes belong to the MAN value, and the empty line at the end completes the head.
    return bytesOf("M-SEARCH * HTTP/1.1\r\nHOST: " + groupHostHeader(group) + "\r\nST: " + searchTarget.value() +
                   "\r\nMAN: \"ssdp:discover\"\r\nMX: " + std::to_string(maximumWait) + "\r\n\r\n");
}

SSDPResponse SSDPResponse::parse(ByteView datagram) {
    using Kind = SSDPParseError::Kind;
    if (datagram.size() > maximumSize) raiseError(SSDPParseError{Kind::tooLarge});
    auto lines = splitLines(datagram);
    // Also guards the code below, which takes the first line and starts the headers at the second.
    if (lines.empty()) raiseError(SSDPParseError{Kind::malformedStatusLine});
    auto status = HTTPStatusLine::parse(lines.front());
    if (!status) raiseError(SSDPParseError{Kind::malformedStatusLine});
    if (status->code != 200) raiseError(SSDPParseError{Kind::notOK, status->code});
    HTTPHeaderFields fields;
    // Headers end at the first empty line or with the datagram; anything after the empty line is
    // ignored.
    for (auto line = lines.begin() + 1; line != lines.end() && !line->empty(); ++line) appendHeaderLine(*line, fields);
    HTTPHeaders headers(std::move(fields));
    auto location = headers["LOCATION"];
    // An empty value is treated like an absent header, here and for ST. USN, SERVER and
    // CACHE-CONTROL are passed on as found and may be absent.
    if (!location || location->empty()) raiseError(SSDPParseError{Kind::missingLocation});
    auto searchTarget = headers["ST"];
    if (!searchTarget || searchTarget->empty()) raiseError(SSDPParseError{Kind::missingSearchTarget});
    return {200, std::move(*location), std::move(*searchTarget), headers["USN"], headers["SERVER"],
            headers["CACHE-CONTROL"]};
}

}  // namespace vantely
