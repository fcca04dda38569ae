/*
 * Asks the kernel over rtnetlink for its IPv6 addresses and keeps those of one interface, each
 * with its flags. A failed request gives nothing, while an interface without addresses gives an
 * empty list.
 */
#include "Platform/Net/IPv6AddressFlags.hpp"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "Platform/Net/Netlink.hpp"

namespace vantely::net {

std::optional<std::vector<FlaggedIPv6Address>> readIPv6AddressFlags(unsigned interfaceIndex) {
    ifaddrmsg request{};
    request.ifa_family = AF_INET6;
    auto answer = netlink::requestWithHeader(RTM_GETADDR, NLM_F_DUMP, request);
    if (!answer) return std::nullopt;
    std::vector<FlaggedIPv6Address> addresses;
    for (const auto& message : *answer) {
        // The size check must come before the copy below, which reads a whole ifaddrmsg from the
        // body.
        if (message.type != RTM_NEWADDR || message.body.size() < sizeof(ifaddrmsg)) continue;
        ifaddrmsg entry;
        std::memcpy(&entry, message.body.data(), sizeof entry);
        // The request names only the family, so the interface is picked out here.
        if (entry.ifa_family != AF_INET6 || entry.ifa_index != interfaceIndex) continue;
        auto found = netlink::attributes(message.body, sizeof(ifaddrmsg));
        // IFA_LOCAL, when sent, is the address itself: IFA_ADDRESS is then a
        // point-to-point link's peer.
        auto address = found.find(IFA_LOCAL);
        if (address == found.end()) address = found.find(IFA_ADDRESS);
        if (address == found.end() || address->second.size() != 16) continue;
        // This field has eight bits; a well-formed IFA_FLAGS attribute replaces it with all 32.
        std::uint32_t flags = entry.ifa_flags;
        if (auto wide = found.find(IFA_FLAGS); wide != found.end() && wide->second.size() == sizeof flags)
            std::memcpy(&flags, wide->second.data(), sizeof flags);
        addresses.push_back({Bytes(address->second.begin(), address->second.end()), flags});
    }
    return addresses;
}

}  // namespace vantely::net
