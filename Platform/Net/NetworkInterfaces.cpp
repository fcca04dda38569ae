#include "Platform/Net/NetworkInterfaces.hpp"

// net/if.h before the kernel headers, which otherwise define its flags twice.
#include <net/if.h>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "Platform/Net/Netlink.hpp"

namespace vantely::net {
namespace {

// A device's uevent file is a few lines; anything longer is not read.
constexpr std::size_t largestUeventBytes = 4096;

/// The first line of a small sysfs file, at most a few bytes of it.
std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (file) std::getline(file, line);
    return line.substr(0, 64);
}

/// What sysfs tells of the link: DEVTYPE from its uevent, whether it is
/// wireless or backed by a device. Sysfs shows the namespace it was mounted
/// in, so its entry of the same name counts only when it has the link's own
/// index; a link of another namespace simply has no such facts here.
void addDeviceFacts(LinkFacts& facts, unsigned index) {
    const auto& name = facts.name;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
    std::string directory = "/sys/class/net/" + name;
    if (firstLine(directory + "/ifindex") != std::to_string(index)) return;
    std::error_code ignored;
    facts.wireless = std::filesystem::exists(directory + "/wireless", ignored) ||
                     std::filesystem::exists(directory + "/phy80211", ignored);
    facts.hardware = std::filesystem::exists(directory + "/device", ignored);
    std::ifstream uevent(directory + "/uevent");
    std::string line;
    std::size_t read = 0;
    while (read < largestUeventBytes && std::getline(uevent, line)) {
        read += line.size() + 1;
        if (line.rfind("DEVTYPE=", 0) == 0) {
            facts.deviceType = line.substr(8);
            return;
        }
    }
}

std::string textAttribute(ByteView value) {
    std::string_view text = textOf(value);
    return std::string(text.substr(0, text.find('\0')));
}

/// A link as one message tells it, with the bridge it is a port of (0: none).
struct DecodedLink {
    NetworkLink link;
    unsigned master = 0;
};

std::optional<DecodedLink> decodeLink(const netlink::Message& message) {
    if (message.type != RTM_NEWLINK || message.body.size() < sizeof(ifinfomsg)) return std::nullopt;
    ifinfomsg info;
    std::memcpy(&info, message.body.data(), sizeof info);
    if (info.ifi_index <= 0) return std::nullopt;
    auto found = netlink::attributes(message.body, sizeof(ifinfomsg));
    LinkFacts facts;
    facts.hardwareType = info.ifi_type;
    if (auto name = found.find(IFLA_IFNAME); name != found.end()) facts.name = textAttribute(name->second);
    if (auto linkInfo = found.find(IFLA_LINKINFO); linkInfo != found.end()) {
        auto nested = netlink::attributes(linkInfo->second, 0);
        if (auto kind = nested.find(IFLA_INFO_KIND); kind != nested.end()) facts.linkKind = textAttribute(kind->second);
    }
    if (facts.name.empty()) return std::nullopt;
    auto index = static_cast<unsigned>(info.ifi_index);
    addDeviceFacts(facts, index);
    unsigned master = 0;
    if (auto bridge = found.find(IFLA_MASTER); bridge != found.end() && bridge->second.size() == sizeof(std::uint32_t))
        std::memcpy(&master, bridge->second.data(), sizeof master);
    return DecodedLink{{index, facts.name, (info.ifi_flags & IFF_UP) != 0, InterfaceKind::other, std::move(facts)},
                       master};
}

bool isBridge(const LinkFacts& facts) { return facts.linkKind == "bridge"; }

/// Every link of a dump, each bridge with the facts of its ports, classified.
std::vector<NetworkLink> linksOf(const std::vector<netlink::Message>& answer) {
    std::vector<DecodedLink> decoded;
    for (const auto& message : answer)
        if (auto link = decodeLink(message)) decoded.push_back(std::move(*link));
    for (auto& bridge : decoded) {
        if (!isBridge(bridge.link.facts)) continue;
        for (const auto& port : decoded)
            if (port.master == bridge.link.index) bridge.link.facts.bridgePorts.push_back(port.link.facts);
    }
    std::vector<NetworkLink> links;
    for (auto& entry : decoded) {
        entry.link.kind = classifyLink(entry.link.facts);
        links.push_back(std::move(entry.link));
    }
    return links;
}

Bytes socketAddressBytes(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ipv4->sin_addr);
        return Bytes(bytes, bytes + 4);
    }
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
    return Bytes(ipv6->sin6_addr.s6_addr, ipv6->sin6_addr.s6_addr + 16);
}

/// The netmask's bytes when it is of the address's family; empty otherwise.
Bytes netmaskBytes(const sockaddr* netmask, int family) {
    if (!netmask || netmask->sa_family != family) return {};
    return socketAddressBytes(netmask);
}

/// The number of leading one bits of a netmask.
unsigned prefixLengthOf(const Bytes& netmask) {
    unsigned length = 0;
    for (std::uint8_t byte : netmask) length += static_cast<unsigned>(std::countl_one(byte));
    return length;
}

/// The kind of an interface the link list missed (it came and went between the two reads).
InterfaceKind fallbackKind(unsigned flags) {
    if (flags & IFF_LOOPBACK) return InterfaceKind::loopback;
    if (flags & IFF_POINTOPOINT) return InterfaceKind::tunnel;
    return InterfaceKind::other;
}

}  // namespace

std::optional<std::vector<NetworkLink>> readNetworkLinks() {
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    auto answer = netlink::requestWithHeader(RTM_GETLINK, NLM_F_DUMP, request);
    if (!answer) return std::nullopt;
    return linksOf(*answer);
}

std::optional<NetworkLink> readNetworkLink(unsigned index) {
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    request.ifi_index = static_cast<int>(index);
    if (request.ifi_index <= 0) return std::nullopt;
    auto answer = netlink::requestWithHeader(RTM_GETLINK, 0, request);
    if (!answer || answer->empty()) return std::nullopt;
    auto decoded = decodeLink(answer->front());
    if (!decoded || decoded->link.index != index) return std::nullopt;
    if (!isBridge(decoded->link.facts)) {
        decoded->link.kind = classifyLink(decoded->link.facts);
        return std::move(decoded->link);
    }
    // A bridge's ports are found only in the list of every link.
    auto links = readNetworkLinks();
    if (!links) return std::nullopt;
    for (auto& link : *links)
        if (link.index == index) return std::move(link);
    return std::nullopt;
}

std::optional<std::vector<InterfaceAddress>> readInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, freeifaddrs);
    std::map<std::string, InterfaceKind> kinds;
    for (const auto& link : readNetworkLinks().value_or(std::vector<NetworkLink>{})) kinds[link.name] = link.kind;

    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name) continue;
        if (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6) continue;
        std::string name = entry->ifa_name;
        auto kind = kinds.find(name);
        auto netmask = netmaskBytes(entry->ifa_netmask, entry->ifa_addr->sa_family);
        auto prefixLength = prefixLengthOf(netmask);
        addresses.push_back({name, (entry->ifa_flags & IFF_UP) != 0,
                             kind != kinds.end() ? kind->second : fallbackKind(entry->ifa_flags),
                             socketAddressBytes(entry->ifa_addr), prefixLength, std::move(netmask)});
    }
    return addresses;
}

}  // namespace vantely::net
