/*
 * Asks the kernel over rtnetlink which route covers an address. A request is built as an rtmsg
 * followed by attributes, and route() sends it and keeps the body of the first answer. hasRoute()
 * only checks that such a body exists, while outgoingLink() takes the output interface from it and
 * reads that link.
 */
#include "Platform/Net/RouteLookup.hpp"

#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "Platform/Net/Netlink.hpp"

namespace vantely::net {
namespace {

void appendAttribute(Bytes& body, std::uint16_t type, ByteView value) {
    rtattr attribute{};
    // The length covers header and value but not the padding: 8 for a 4-byte address, 20 for a
    // 16-byte one. The buffer is rounded up so that the next attribute starts aligned.
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size()));
    attribute.rta_type = type;
    Bytes encoded(RTA_ALIGN(attribute.rta_len));
    std::memcpy(encoded.data(), &attribute, sizeof attribute);
    std::copy(value.begin(), value.end(), encoded.begin() + RTA_LENGTH(0));
    append(body, encoded);
}

Bytes routeRequest(ByteView destination, unsigned interfaceIndex) {
    rtmsg header{};
    header.rtm_family = destination.size() == 4 ? AF_INET : AF_INET6;
    // The prefix is the whole address, 32 or 128 bits, so the question is about one host.
    header.rtm_dst_len = static_cast<unsigned char>(destination.size() * 8);
    Bytes body(NLMSG_ALIGN(sizeof header));
    std::memcpy(body.data(), &header, sizeof header);
    appendAttribute(body, RTA_DST, destination);
    if (interfaceIndex != 0) {
        std::uint32_t index = interfaceIndex;
        appendAttribute(body, RTA_OIF, ByteView(reinterpret_cast<const std::uint8_t*>(&index), sizeof index));
    }
    return body;
}

/// The body of the kernel's route for `destination`; nothing when it has none
/// (it answers an error) or cannot be asked.
std::optional<Bytes> route(ByteView destination, unsigned interfaceIndex = 0) {
    // Any other size would be labelled AF_INET6 by routeRequest() with a wrong prefix length.
    if (destination.size() != 4 && destination.size() != 16) return std::nullopt;
    auto answer = netlink::request(RTM_GETROUTE, 0, routeRequest(destination, interfaceIndex));
    if (!answer || answer->empty() || answer->front().type != RTM_NEWROUTE) return std::nullopt;
    return std::move(answer->front().body);
}

}  // namespace

bool hasRoute(ByteView destination) { return route(destination).has_value(); }

std::optional<NetworkLink> outgoingLink(ByteView destination, unsigned interfaceIndex) {
    auto body = route(destination, interfaceIndex);
    if (!body) return std::nullopt;
    auto found = netlink::attributes(*body, sizeof(rtmsg));
    auto outputInterface = found.find(RTA_OIF);
    // The size is checked before the copy below. A route that names no single output interface
    // gives nothing here, even though hasRoute() is true for it.
    if (outputInterface == found.end() || outputInterface->second.size() != sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t index = 0;
    std::memcpy(&index, outputInterface->second.data(), sizeof index);
    // One link asked by index: a dump of every link is many times the work.
    return readNetworkLink(index);
}

}  // namespace vantely::net
