/*
 * Reads an interface's IPv6 addresses from the kernel, translates their flags and picks the stable
 * global address to map for. current() chains the steps: addresses() resolves the name to an index
 * and lists the entries, candidates() filters and orders them, and the front one is taken. No
 * result is kept between calls, and a failed lookup looks the same as an interface without
 * addresses.
 */
#include "PortMappingNetwork/IPv6AddressReader.hpp"

#include <linux/if_addr.h>
#include <net/if.h>

#include <algorithm>

#include "Platform/Net/IPv6AddressFlags.hpp"
#include "PortMappingCore/IPv6AddressClass.hpp"

namespace vantely {

IPv6AddressFlags IPv6AddressReader::translatedFlags(std::uint32_t kernelFlags) {
    static constexpr std::pair<std::uint32_t, IPv6AddressFlags> translations[] = {
        {IFA_F_TENTATIVE, IPv6AddressFlags::tentative},   {IFA_F_DADFAILED, IPv6AddressFlags::duplicated},
        {IFA_F_DEPRECATED, IPv6AddressFlags::deprecated}, {IFA_F_TEMPORARY, IPv6AddressFlags::temporary},
        {IFA_F_OPTIMISTIC, IPv6AddressFlags::optimistic}, {IFA_F_STABLE_PRIVACY, IPv6AddressFlags::secured},
    };
    IPv6AddressFlags flags;
    for (const auto& [kernel, translated] : translations)
        if (kernelFlags & kernel) flags |= translated;
    // Inverted test: the kernel marks permanence, so the missing bit sets the flag.
    // IFA_F_TEMPORARY alone gives temporary and dynamic, 0x0080 | 0x0100 = 0x0180.
    if (!(kernelFlags & IFA_F_PERMANENT)) flags |= IPv6AddressFlags::dynamic;
    return flags;
}

std::vector<ConfiguredIPv6Address> IPv6AddressReader::addresses(const std::string& interfaceName) {
    std::vector<ConfiguredIPv6Address> found;
    // The kernel's interface names are shorter than IFNAMSIZ with their end.
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) return found;
    unsigned index = if_nametoindex(interfaceName.c_str());
    if (index == 0) return found;
    auto listed = net::readIPv6AddressFlags(index);
    if (!listed) return found;
    for (const auto& entry : *listed)
        if (auto address = InternetAddress::fromIPv6Bytes(entry.address))
            found.push_back({*address, translatedFlags(entry.flags)});
    return found;
}

std::vector<InternetAddress> StableIPv6Address::candidates(const std::vector<ConfiguredIPv6Address>& addresses) {
    std::vector<ConfiguredIPv6Address> kept;
    std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(kept), [](const auto& entry) {
        // A dynamic address can still pass, since 0x0100 lies outside isStable's mask 0x129F; a
        // temporary one (0x0080) cannot.
        return ipv6AddressClass(entry.address) == IPv6AddressClass::global && entry.flags.isStable();
    });
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        bool aSecured = a.flags.contains(IPv6AddressFlags::secured);
        bool bSecured = b.flags.contains(IPv6AddressFlags::secured);
        // Decides only when the two differ, so a secured address goes before a numerically lower
        // unsecured one; otherwise the address bits decide.
        if (aSecured != bSecured) return aSecured;
        return a.address.bits() < b.address.bits();
    });
    std::vector<InternetAddress> result;
    for (const auto& entry : kept) result.push_back(entry.address);
    return result;
}

std::optional<InternetAddress> StableIPv6Address::current(const std::string& interfaceName) {
    auto found = candidates(IPv6AddressReader::addresses(interfaceName));
    if (found.empty()) return std::nullopt;
    return found.front();
}

}  // namespace vantely
