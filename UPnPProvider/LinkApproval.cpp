/*
 * Decides whether the default router's link may carry UPnP. Checks that need only the router value
 * come first, then the two reads of the system, then the comparison of the prefix with the router.
 * A refusal is thrown, so reaching the final return means that each check passed.
 */
#include "UPnPProvider/LinkApproval.hpp"

#include "PortMappingNetwork/InterfaceAddressReader.hpp"
#include "PortMappingNetwork/RouteSnapshotReader.hpp"

namespace vantely {
namespace {

[[noreturn]] void refuse(LinkApprovalError::Kind kind) { raiseError(LinkApprovalError{kind, {}, {}}); }

}  // namespace

LinkReaders LinkReaders::system(RouteSnapshotReader routes) {
    // The shared pointer keeps the lambda copyable, as std::function requires, and the reader
    // alive as long as any copy.
    auto shared = std::make_shared<const RouteSnapshotReader>(std::move(routes));
    return LinkReaders{
        [](const InternetAddress& address, const NetworkInterface& interface) {
            return InterfaceAddressReader::prefix(address, interface);
        },
        [shared](const NetworkInterface& interface) { return shared->systemInterface(interface); },
    };
}

runtime::asio::awaitable<ApprovedLink> LinkApproval::approve(Router router, LinkReaders readers) {
    using Kind = LinkApprovalError::Kind;
    if (router.address.family() != AddressFamily::ipv4 || router.localAddress.family() != AddressFamily::ipv4)
        refuse(Kind::notIPv4);
    if (!isPhysicalLAN(router.interface.kind))
        raiseError(LinkApprovalError{Kind::unsupportedInterface, router.interface.kind, {}});
    auto prefix = readers.prefix(router.localAddress, router.interface);
    if (!prefix) refuse(Kind::interfaceGone);
    auto reading = readers.systemInterface(router.interface);
    auto systemInterface = co_await std::move(reading);
    if (!systemInterface) refuse(Kind::interfaceGone);
    // A shorter length is a wider subnet: with the limit at /8, a /7 is refused and a /8 passes.
    if (prefix->family() != AddressFamily::ipv4 || prefix->length() < ApprovedLink::widestPrefixLength)
        raiseError(LinkApprovalError{Kind::subnetTooWide, {}, prefix});
    if (!prefix->contains(router.address) || router.address == router.localAddress) refuse(Kind::routerOffLink);
    co_return ApprovedLink(std::move(router.interface), router.localAddress, *prefix, router.address,
                           std::move(*systemInterface));
}

}  // namespace vantely
