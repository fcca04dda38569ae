#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Net/NAT64Prefix.hpp"
#include "Platform/Runtime/Clock.hpp"

// The IPv6 equivalent of an IPv4 literal on a NAT64 network: one bounded,
// cancellable lookup. At most 4 lookups are in flight in the process; a
// lookup keeps its place until its blocking work returns, even when its
// caller was already answered by the time limit or by cancellation.

namespace vantely::NumericAddressResolver {

inline constexpr std::size_t largestLookupCount = 4;
inline constexpr auto answerTimeout = std::chrono::seconds(2);

/// Blocking work that answers the equivalent of an IPv4 literal for a
/// transport (an IP protocol number), or nothing.
using Lookup = std::function<std::optional<std::string>(const std::string& ipv4, int transport)>;

struct Options {
    Lookup lookup;
    /// Measures the time limit (the continuous clock by default).
    runtime::Clock clock = runtime::Clock::continuous();
    /// Runs the blocking lookups.
    runtime::asio::any_io_executor blockingExecutor;
    /// Runs the timer that ends the wait.
    runtime::asio::any_io_executor timerExecutor;
};

/// The equivalent of `ipv4` through the NAT64 prefix that `server` reveals,
/// as IPv6 text; nothing when there is no prefix or the result is not a
/// usable address. Blocks for at most answerTimeout.
std::optional<std::string> synthesizedEquivalent(const std::string& ipv4, const net::DNSServer& server);

/// The lookup of a host that may be on an IPv6-only network: nothing when
/// the calling thread's routing tables reach `ipv4` (a dual-stack host sends
/// to IPv4 itself, whatever its nameserver offers), else the
/// synthesizedEquivalent through `server` (the system's first nameserver
/// when none is given).
Lookup dns64Lookup(std::optional<net::DNSServer> server = std::nullopt);

/// The system's answer: dns64Lookup on the shared executors.
runtime::asio::awaitable<std::optional<std::string>> ipv6Equivalent(std::string ipv4, int transport);

/// Nothing at once for a non-IPv4 or loopback literal and while 4 lookups
/// are in flight; otherwise the lookup's answer, or nothing after the time
/// limit or when the calling task is cancelled. Never throws.
runtime::asio::awaitable<std::optional<std::string>> ipv6Equivalent(std::string ipv4, int transport,
                                                                     const Options& options);

/// The IPv6 text of 16 address bytes that may be sent to (not loopback, not
/// embedding IPv4, usable by the address rule); nothing otherwise.
std::optional<std::string> usableIPv6Text(ByteView address);

}  // namespace vantely::NumericAddressResolver
