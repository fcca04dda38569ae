#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/DNSMessage.hpp"

// NAT64 on an IPv6-only network: the network's translation prefix, learnt
// from the DNS64 answer for ipv4only.arpa (RFC 7050), and the IPv6 address
// that reaches an IPv4 host through it (RFC 6052). The system resolver does
// not synthesise addresses for IPv4 literals, so this layer does.

namespace vantely::net {

struct NAT64Prefix {
    /// The prefix bits, the rest zero.
    dns::IPv6Address bytes{};
    /// 32, 40, 48, 56, 64 or 96.
    int length = 96;
    friend bool operator==(const NAT64Prefix&, const NAT64Prefix&) = default;
};

/// The name whose AAAA answer reveals the prefix, and its two IPv4 addresses.
inline constexpr const char* nat64DiscoveryName = "ipv4only.arpa";

/// The prefixes that the synthesised answers for ipv4only.arpa carry: each
/// answer that holds 192.0.0.170 or 192.0.0.171 at the position of one of
/// the six prefix lengths (tried from 32 up) gives one prefix; no repeats.
std::vector<NAT64Prefix> nat64PrefixesFromAnswers(const std::vector<dns::IPv6Address>& answers);

/// The IPv6 address of `ipv4` under `prefix` (bits 64 to 71 stay zero).
dns::IPv6Address synthesizeNAT64Address(const NAT64Prefix& prefix, const std::array<std::uint8_t, 4>& ipv4);

/// A DNS server: 4 or 16 address bytes and a UDP port.
struct DNSServer {
    Bytes address;
    std::uint16_t port = 53;
};

/// The first numeric nameserver of /etc/resolv.conf, if any.
std::optional<DNSServer> systemDNSServer();

/// Asks `server` for the AAAA records of ipv4only.arpa and returns the
/// prefixes they reveal; empty on any failure or after `timeout`. Blocks
/// the calling thread for at most `timeout`.
std::vector<NAT64Prefix> discoverNAT64Prefixes(const DNSServer& server, std::chrono::milliseconds timeout);

}  // namespace vantely::net
