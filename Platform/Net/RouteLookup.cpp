#include "Platform/Net/RouteLookup.hpp"

#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "Platform/Net/Netlink.hpp"

namespace vantely::net {
namespace {

Bytes routeRequest(ByteView destination) {
    rtmsg header{};
    header.rtm_family = destination.size() == 4 ? AF_INET : AF_INET6;
    header.rtm_dst_len = static_cast<unsigned char>(destination.size() * 8);
    Bytes body(NLMSG_ALIGN(sizeof header));
    std::memcpy(body.data(), &header, sizeof header);
    rtattr attribute{};
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(destination.size()));
    attribute.rta_type = RTA_DST;
    Bytes encoded(RTA_ALIGN(attribute.rta_len));
    std::memcpy(encoded.data(), &attribute, sizeof attribute);
    std::copy(destination.begin(), destination.end(), encoded.begin() + RTA_LENGTH(0));
    append(body, encoded);
    return body;
}

/// The body of the kernel's route for `destination`; nothing when it has none
/// (it answers an error) or cannot be asked.
std::optional<Bytes> route(ByteView destination) {
    if (destination.size() != 4 && destination.size() != 16) return std::nullopt;
    auto answer = netlink::request(RTM_GETROUTE, 0, routeRequest(destination));
    if (!answer || answer->empty() || answer->front().type != RTM_NEWROUTE) return std::nullopt;
    return std::move(answer->front().body);
}

}  // namespace

bool hasRoute(ByteView destination) { return route(destination).has_value(); }

std::optional<NetworkLink> outgoingLink(ByteView destination) {
    auto body = route(destination);
    if (!body) return std::nullopt;
    auto found = netlink::attributes(*body, sizeof(rtmsg));
    auto outputInterface = found.find(RTA_OIF);
    if (outputInterface == found.end() || outputInterface->second.size() != sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t index = 0;
    std::memcpy(&index, outputInterface->second.data(), sizeof index);
    // One link asked by index: a dump of every link is many times the work.
    return readNetworkLink(index);
}

}  // namespace vantely::net
