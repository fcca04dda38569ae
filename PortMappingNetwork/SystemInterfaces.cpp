#include "PortMappingNetwork/SystemInterfaces.hpp"

namespace vantely {
namespace {

std::optional<NetworkInterface> judged(const std::string& name, unsigned index, const net::LinkFacts& facts) {
    if (index == 0) return std::nullopt;
    return NetworkInterface{name, index, interfaceKind(linkFacts(facts))};
}

}  // namespace

LinkFacts linkFacts(const net::LinkFacts& facts) {
    LinkFacts result;
    result.name = facts.name;
    result.linkType = facts.hardwareType;
    result.kind = facts.linkKind;
    result.deviceType = facts.deviceType;
    result.wireless = facts.wireless;
    result.hardware = facts.hardware;
    for (const auto& port : facts.bridgePorts) result.bridgePorts.push_back(linkFacts(port));
    return result;
}

std::optional<NetworkInterface> networkInterface(const net::NetworkLink& link) {
    return judged(link.name, link.index, link.facts);
}

std::optional<NetworkInterface> networkInterface(const net::PathInterface& interface) {
    return judged(interface.name, interface.index, interface.facts);
}

}  // namespace vantely
