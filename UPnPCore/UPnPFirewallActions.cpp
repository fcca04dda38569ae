/*
 * Builds the arguments of the IPv6 pinhole actions and reads their replies. A flow checks and
 * orders its own five arguments, which the timeout query sends alone and adding a pinhole extends
 * with a lease. Refreshing and deleting send the pinhole's identifier instead of the flow.
 */
#include "UPnPCore/UPnPFirewallActions.hpp"

#include "UPnPCore/UPnPArgumentRules.hpp"

namespace vantely::UPnPActions {

using namespace UPnPArgumentRules;

const UPnPServiceKinds& firewallServiceKinds() {
    static const UPnPServiceKinds kinds{UPnPServiceType::Kind::wanIPv6FirewallControl};
    return kinds;
}

GetFirewallStatus::Response GetFirewallStatus::decode(const SOAPArguments& output) {
    Response read;
    read.firewallEnabled = output.boolean("FirewallEnabled");
    read.inboundPinholeAllowed = output.boolean("InboundPinholeAllowed");
    return read;
}

SOAPArgumentList PinholeFlow::arguments() const {
    // Checked remote side first, then protocol, then the internal side.
    auto host = remoteHost ? ipv6RemoteHost("RemoteHost", *remoteHost) : std::string();
    // Not range checked, because 0 is a valid value here that stands for any port.
    auto port = decimal(remotePort);
    auto protocol = decimal(rawValue(transport));
    // Checked before the client, so when both are bad the error names InternalPort, although
    // InternalClient is sent first.
    auto ownPort = decimalWithin("InternalPort", internalPort, 1, 65535);
    auto client = ipv6GlobalHost("InternalClient", internalClient);
    return {{"RemoteHost", host},
            {"RemotePort", port},
            {"InternalClient", client},
            {"InternalPort", ownPort},
            {"Protocol", protocol}};
}

std::uint32_t GetOutboundPinholeTimeout::decode(const SOAPArguments& output) {
    return output.integer<std::uint32_t>("OutboundPinholeTimeout");
}

SOAPArgumentList AddPinhole::arguments() const {
    auto list = flow.arguments();
    // Unlike a port mapping lease, 0 is refused; 1 and 86400 both pass. The flow's errors come
    // first.
    list.push_back({"LeaseTime", decimalWithin("LeaseTime", leaseTime, 1, maximumPinholeLeaseTime)});
    return list;
}

std::uint16_t AddPinhole::decode(const SOAPArguments& output) { return output.integer<std::uint16_t>("UniqueID"); }

SOAPArgumentList UpdatePinhole::arguments() const {
    return {{"UniqueID", decimal(uniqueID)},
            {"NewLeaseTime", decimalWithin("NewLeaseTime", leaseTime, 1, maximumPinholeLeaseTime)}};
}

SOAPArgumentList DeletePinhole::arguments() const { return {{"UniqueID", decimal(uniqueID)}}; }

}  // namespace vantely::UPnPActions
