#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {

/// Where a host can be reached directly over TCP: addresses and ports known
/// to accept connections, and external ports that a router maps to it. Built
/// bounded and normalised, so two publications from the same facts in any
/// order are equal and the host re-announces only real changes.
struct DirectRoutePublication {
    /// At most 8 public candidates, no two for the same address bytes and port.
    std::vector<DirectRouteCandidate> explicitCandidates;
    /// At most 8, strictly ascending, each at least 49152.
    std::vector<std::uint16_t> mappedTCPPorts;

    DirectRoutePublication() = default;
    DirectRoutePublication(std::vector<DirectRouteCandidate> explicitCandidates,
                           std::vector<std::uint16_t> mappedTCPPorts);

    /// The one place that decides which direct candidates survive and in
    /// which order: public ones only, one per address bytes and port, sorted
    /// by port then text, addresses grouped by bytes and interleaved IPv4 /
    /// IPv6 by ascending bytes, taken round by round (the lowest port of every
    /// address first) for `perAddress` rounds, at most `total` in all.
    static std::vector<DirectRouteCandidate> limit(const std::vector<DirectRouteCandidate>& candidates,
                                                   std::size_t total, std::size_t perAddress);

    /// The candidates of the next heartbeat (at most 8), given the public
    /// address the service last saw this host at: mapped ports on an IPv4
    /// observed address and explicit entries on it first, then the other
    /// explicit IPv4 entries. Explicit IPv6 entries other than the observed
    /// address are not published.
    std::vector<DirectRouteCandidate> candidates(const std::optional<std::string>& observedAddress) const;

    friend bool operator==(const DirectRoutePublication&, const DirectRoutePublication&) = default;
};

}  // namespace vantely
