/*
 * Turns the system's raw interface address listing into typed entries and answers which prefix a
 * local address belongs to. Both public lookups go through read(), which filters by name, decodes
 * address and mask, and drops an entry as soon as one step fails. Nothing is cached, so two calls
 * can see different addresses.
 */
#include "PortMappingNetwork/InterfaceAddressReader.hpp"

#include "Platform/Net/NetworkInterfaces.hpp"

namespace vantely::InterfaceAddressReader {
namespace {

/// 4 bytes are IPv4, 16 IPv6; a netmask is read in its address's family, so
/// an IPv6 mask never turns into an IPv4-mapped address.
std::optional<InternetAddress> addressOf(const Bytes& bytes) {
    return bytes.size() == 4 ? InternetAddress::fromIPv4Bytes(bytes) : InternetAddress::fromIPv6Bytes(bytes);
}

std::optional<InternetAddress> netmaskOf(const Bytes& bytes, const InternetAddress& address) {
    if (address.family() == AddressFamily::ipv4) return bytes.size() == 4 ? addressOf(bytes) : std::nullopt;
    if (bytes.size() != 16) return std::nullopt;
    UInt128 bits = 0;
    // The first byte ends up highest: ff ff followed by fourteen zero bytes gives 0xffff << 112, a
    // /16 mask.
    for (std::uint8_t byte : bytes) bits = bits << 8 | byte;
    return InternetAddress(bits);
}

std::vector<InterfaceAddress> read(const std::optional<std::string>& interfaceName) {
    std::vector<InterfaceAddress> found;
    auto listed = net::readInterfaceAddresses();
    // A failed listing gives the same empty result as a host with no usable entries, so callers
    // cannot tell them apart.
    if (!listed) return found;
    for (const auto& entry : *listed) {
        if (interfaceName && entry.interfaceName != *interfaceName) continue;
        auto address = addressOf(entry.address);
        if (!address) continue;
        auto netmask = netmaskOf(entry.netmask, *address);
        if (!netmask) continue;
        auto prefix = AddressPrefix::withNetmask(*address, *netmask);
        if (!prefix) continue;
        found.push_back({entry.interfaceName, *address, *prefix});
    }
    return found;
}

}  // namespace

std::vector<InterfaceAddress> addresses() { return read(std::nullopt); }

std::vector<InterfaceAddress> addresses(const std::string& interfaceName) { return read(interfaceName); }

std::optional<AddressPrefix> prefix(const InternetAddress& address, const NetworkInterface& interface) {
    // The name alone selects entries; the index of the interface is not compared.
    for (const auto& entry : addresses(interface.name))
        if (entry.address == address) return entry.prefix;
    return std::nullopt;
}

}  // namespace vantely::InterfaceAddressReader
