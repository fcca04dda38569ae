#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// This machine's own candidate endpoints, and the numeric endpoints of a
// server's host name. Candidates alternate between IPv4 and IPv6 and between
// physical and tunnel interfaces, so no single interface or family can fill
// the list.

namespace vantely {

inline constexpr std::size_t largestLocalCandidateCount = 16;
inline constexpr std::size_t largestResolvedAddressCount = 4;

/// The usable addresses of the active interfaces with `port`, ordered and
/// capped (see candidateAddresses); empty for port 0 or an unreadable list.
std::vector<TraversalEndpoint> localInterfaceAddresses(std::uint16_t port, bool allowLoopback);

/// The candidates among `interfaces` (in the system's order): up, not a
/// peer-to-peer link, loopback only when allowed, usable by the address rule.
/// Ordered by address text, put into four classes (IPv4, IPv4 on a tunnel,
/// IPv6, IPv6 on a tunnel), each class taken interface by interface in turn
/// (interfaces by name), the classes merged in turn; no repeats, at most 16.
std::vector<TraversalEndpoint> candidateAddresses(const std::vector<net::InterfaceAddress>& interfaces,
                                                  std::uint16_t port, bool allowLoopback);

/// Resolves `host` without blocking the caller; `completion` runs once, on
/// a thread of `executor` (the shared pool for blocking work when none is
/// given), with at most 4 usable non-loopback endpoints (empty when nothing
/// usable was found or the port is 0).
void resolveNumericAddresses(std::string host, std::uint16_t port,
                             std::function<void(std::vector<TraversalEndpoint>)> completion);
void resolveNumericAddresses(std::string host, std::uint16_t port,
                             std::function<void(std::vector<TraversalEndpoint>)> completion,
                             runtime::asio::any_io_executor executor);

}  // namespace vantely
