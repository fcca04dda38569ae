/*
 * Builds the list of endpoints this machine can offer for a port, and turns a host name into a few
 * numeric endpoints. The local path filters the interfaces, sorts the survivors by address text
 * and interleaves them twice, first across the interfaces of a class and then across the classes,
 * before duplicates are dropped and the cap applies. The resolver path posts a blocking
 * getaddrinfo call to an executor and hands the result to a callback. Both paths filter with
 * isUsableCandidateAddress and give an empty list for port 0.
 */
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"

#include <netdb.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string_view>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"

namespace vantely {
namespace {

// Peer-to-peer links (Wi-Fi Direct and the like) never carry candidates.
constexpr std::array<std::string_view, 3> peerToPeerPrefixes{"awdl", "llw", "p2p"};

struct Candidate {
    std::string interfaceName;
    TraversalEndpoint endpoint;
    bool tunnel = false;
    bool ipv4 = false;
};

bool isPeerToPeer(std::string_view name) {
    return std::any_of(peerToPeerPrefixes.begin(), peerToPeerPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

/// The elements of several lists taken in turn: every first element, then
/// every second one, and so on.
template <class T>
std::vector<T> interleave(const std::vector<std::vector<T>>& lists) {
    std::vector<T> merged;
    // Lists {a, b, c} and {x} give a, x, b, c: a list that has run out is passed over, and the
    // first round that adds nothing ends the loop, which also covers having no lists.
    for (std::size_t round = 0;; ++round) {
        bool any = false;
        for (const auto& list : lists)
            if (round < list.size()) {
                merged.push_back(list[round]);
                any = true;
            }
        if (!any) return merged;
    }
}

// Gives 0 for IPv4, 1 for IPv4 on a tunnel, 2 for IPv6 and 3 for IPv6 on a tunnel. The value
// indexes the four-element array in candidateAddresses, so it also sets the order in which the
// classes take their turns.
std::size_t classOf(const Candidate& candidate) { return (candidate.ipv4 ? 0 : 2) + (candidate.tunnel ? 1 : 0); }

}  // namespace

std::vector<TraversalEndpoint> candidateAddresses(const std::vector<net::InterfaceAddress>& interfaces,
                                                  std::uint16_t port, bool allowLoopback) {
    if (port == 0) return {};
    std::vector<Candidate> candidates;
    for (const auto& entry : interfaces) {
        if (!entry.up || entry.interfaceName.empty() || isPeerToPeer(entry.interfaceName)) continue;
        if (entry.kind == net::InterfaceKind::loopback && !allowLoopback) continue;
        if (!isUsableCandidateAddress(entry.address, allowLoopback)) continue;
        candidates.push_back({entry.interfaceName, {addressText(entry.address), port},
                              entry.kind == net::InterfaceKind::tunnel || isTunnelInterfaceName(entry.interfaceName),
                              entry.address.size() == 4});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.endpoint.address < b.endpoint.address; });

    // The map keeps the interfaces of a class sorted by name, and each endpoint list inherits the
    // address order of the sort above.
    std::array<std::map<std::string, std::vector<TraversalEndpoint>>, 4> classes;
    for (const auto& candidate : candidates)
        classes[classOf(candidate)][candidate.interfaceName].push_back(candidate.endpoint);
    std::vector<std::vector<TraversalEndpoint>> flattened;
    for (const auto& byInterface : classes) {
        std::vector<std::vector<TraversalEndpoint>> perInterface;
        for (const auto& [name, endpoints] : byInterface) perInterface.push_back(endpoints);
        flattened.push_back(interleave(perInterface));
    }

    std::vector<TraversalEndpoint> ordered;
    // With IPv4 address A and IPv6 addresses B and C on one physical interface and IPv4 address T
    // on a tunnel, the classes are {A}, {T}, {B, C} and {}, and the result is A, T, B, C.
    for (const auto& endpoint : interleave(flattened)) {
        // The cap counts distinct endpoints, because a repeat is skipped without being added.
        if (ordered.size() == largestLocalCandidateCount) break;
        if (std::find(ordered.begin(), ordered.end(), endpoint) == ordered.end()) ordered.push_back(endpoint);
    }
    return ordered;
}

std::vector<TraversalEndpoint> localInterfaceAddresses(std::uint16_t port, bool allowLoopback) {
    if (port == 0) return {};
    auto interfaces = net::readInterfaceAddresses();
    if (!interfaces) return {};
    return candidateAddresses(*interfaces, port, allowLoopback);
}

void resolveNumericAddresses(std::string host, std::uint16_t port,
                             std::function<void(std::vector<TraversalEndpoint>)> completion) {
    resolveNumericAddresses(std::move(host), port, std::move(completion), blockingWorkExecutor());
}

void resolveNumericAddresses(std::string host, std::uint16_t port,
                             std::function<void(std::vector<TraversalEndpoint>)> completion,
                             runtime::asio::any_io_executor executor) {
    // The work owns its host and completion, since the caller's variables may be gone by the time
    // it runs.
    runtime::asio::post(executor, [host = std::move(host), port, completion = std::move(completion)] {
        std::vector<TraversalEndpoint> found;
        addrinfo hints{};
        // Both address families are wanted. Naming the socket type and protocol keeps getaddrinfo
        // from listing the same address once for each socket type.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        addrinfo* results = nullptr;
        std::string service = std::to_string(port);
        if (port != 0 && getaddrinfo(host.c_str(), service.c_str(), &hints, &results) == 0) {
            // Frees the whole result list however this block is left, including by an exception.
            std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(results, freeaddrinfo);
            for (const addrinfo* result = results; result && found.size() < largestResolvedAddressCount;
                 result = result->ai_next) {
                // Stays empty for an entry of another family or with too short an address; the
                // usability check below is relied on to turn an empty address away.
                Bytes address;
                if (result->ai_family == AF_INET && result->ai_addrlen >= sizeof(sockaddr_in)) {
                    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
                    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ipv4->sin_addr);
                    address.assign(bytes, bytes + 4);
                } else if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(sockaddr_in6)) {
                    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(result->ai_addr);
                    address.assign(ipv6->sin6_addr.s6_addr, ipv6->sin6_addr.s6_addr + 16);
                }
                if (!isUsableCandidateAddress(address, false)) continue;
                TraversalEndpoint endpoint{addressText(address), port};
                if (std::find(found.begin(), found.end(), endpoint) == found.end()) found.push_back(endpoint);
            }
        }
        // Also reached after a failed lookup or for port 0, so the callback then gets an empty
        // list instead of no call.
        completion(std::move(found));
    });
}

}  // namespace vantely
