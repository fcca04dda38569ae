/*
 * Packs a PCP version and nonce into the ownership variant, unpacks the nonce again, and prints
 * ownerships by label alone: description, debug view and stream output all build on providerLabel.
 */
#include "PortMappingEngine/ProviderOwnership.hpp"

#include <ostream>

namespace vantely {

ProviderOwnership ProviderOwnership::pcp(PCPVersion version, PCPNonce nonce) {
    return {PCP{rawValue(version), nonce.high, nonce.low}};
}

std::optional<PCPNonce> ProviderOwnership::pcpNonce() const {
    const auto* pcp = std::get_if<PCP>(&value);
    if (!pcp) return std::nullopt;
    return PCPNonce{pcp->nonceHigh, pcp->nonceLow};
}

std::string ProviderOwnership::providerLabel() const {
    if (const auto* pcp = std::get_if<PCP>(&value)) return "pcp-v" + std::to_string(pcp->version);
    // Indexed by the variant's alternative order, so reordering or adding a case needs the same
    // change here; slot 0 is not reached, since pcp returned above.
    static constexpr const char* labels[] = {"pcp", "natpmp", "upnp", "upnp-pinhole", "system"};
    return labels[value.index()];
}

std::string ProviderOwnership::description() const { return providerLabel() + "(redacted)"; }

std::vector<std::pair<std::string, std::string>> ProviderOwnership::debugView() const {
    return {{"provider", providerLabel()}};
}

std::ostream& operator<<(std::ostream& out, const ProviderOwnership& ownership) {
    return out << ownership.description();
}

}  // namespace vantely
