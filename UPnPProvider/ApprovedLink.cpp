/*
 * Decides whether an address may be contacted over the link, and ties an accepted endpoint to the
 * link's interface. The text overload of `pin` parses the URL and passes it to the endpoint
 * overload, so both end in the same `refusal` check that SSDP sources go through.
 */
#include "UPnPProvider/ApprovedLink.hpp"

#include "Platform/Core/Bytes.hpp"
#include "Platform/Text/Unicode.hpp"
#include "PortMappingCore/IPv4SpecialRange.hpp"
#include "UPnPCore/UPnPText.hpp"

namespace vantely {
namespace {

/// How much of a refused URL a refusal keeps, in characters.
constexpr std::size_t refusedURLCharacters = 120;

/// Ranges no host on a link may use as its address.
bool isNeverAHost(IPv4SpecialRange range) {
    // Special ranges not listed here stay allowed, provided the address passed the prefix check.
    switch (range) {
    case IPv4SpecialRange::thisNetwork:
    case IPv4SpecialRange::loopback:
    case IPv4SpecialRange::linkLocal:
    case IPv4SpecialRange::multicast:
    case IPv4SpecialRange::reserved: return true;
    default: return false;
    }
}

DestinationRefusal refused(DestinationRefusal::Kind kind, const InternetAddress& address) {
    return DestinationRefusal{kind, {}, address};
}

}  // namespace

std::optional<DestinationRefusal> ApprovedLink::refusal(const InternetAddress& address) const {
    using Kind = DestinationRefusal::Kind;
    // Tested first, so an address of the other family is reported as that and not as off the link.
    if (address.family() != prefix_.family()) return refused(Kind::wrongFamily, address);
    if (!prefix_.contains(address)) return refused(Kind::offLink, address);
    if (auto broadcast = prefix_.broadcast(); broadcast && (address == prefix_.network() || address == *broadcast))
        return refused(Kind::notUnicastHost, address);
    if (auto ipv4 = address.ipv4()) {
        auto range = ipv4SpecialRange(*ipv4);
        if (range && isNeverAHost(*range)) return refused(Kind::notUnicastHost, address);
    }
    if (address == localAddress_) return refused(Kind::ownAddress, {});
    return std::nullopt;
}

PinnedEndpoint ApprovedLink::pin(std::string_view url) const {
    auto endpoint = HTTPEndpoint::absolute(url);
    if (!endpoint) {
        // Router text: invalid bytes read as U+FFFD before it is cut.
        auto text = text::firstGraphemeClusters(decodedText(viewOf(url)), refusedURLCharacters);
        // Must leave by throwing, because `endpoint` is dereferenced right after this block.
        raiseError(DestinationRefusal{DestinationRefusal::Kind::notLiteralHTTP, std::move(text), {}});
    }
    return pin(*endpoint);
}

PinnedEndpoint ApprovedLink::pin(const HTTPEndpoint& endpoint) const {
    if (auto refusedAddress = refusal(endpoint.address())) raiseError(std::move(*refusedAddress));
    // The index lets `HTTPChannel::exchange` reject an endpoint pinned on another interface.
    return PinnedEndpoint{endpoint, interface_.index};
}

}  // namespace vantely
