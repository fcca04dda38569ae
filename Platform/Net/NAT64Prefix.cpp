#include "Platform/Net/NAT64Prefix.hpp"
#include "Platform/Net/FileDescriptor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely::net {
namespace {

// In bits, each a whole number of bytes, so dividing by 8 is exact. The search tries them in this
// order and takes the first that fits.
constexpr std::array<int, 6> prefixLengths{32, 40, 48, 56, 64, 96};
constexpr std::array<std::uint8_t, 3> wellKnownNetwork{192, 0, 0};  // 192.0.0.170 and 192.0.0.171
// resolv.conf is a few lines; more than this is not read.
constexpr std::size_t largestResolverConfiguration = 64 * 1024;

/// The byte positions of the embedded IPv4 address for a prefix length:
/// right after the prefix, skipping byte 8 (the reserved "u" octet).
std::array<std::size_t, 4> ipv4Positions(int length) {
    std::array<std::size_t, 4> positions{};
    std::size_t at = static_cast<std::size_t>(length / 8);
    for (auto& position : positions) {
        // Length 40 gives bytes 5, 6, 7, 9; length 64 starts at 8 and so gives 9 to 12; length 96
        // gives 12 to 15, the last of the address.
        if (at == 8) ++at;
        position = at++;
    }
    return positions;
}

bool carriesWellKnownAddress(const dns::IPv6Address& address, int length) {
    auto positions = ipv4Positions(length);
    // With length 96 byte 8 belongs to the prefix and may hold anything; with a shorter one it
    // must be zero.
    if (length < 96 && address[8] != 0) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (address[positions[i]] != wellKnownNetwork[i]) return false;
    return address[positions[3]] == 170 || address[positions[3]] == 171;
}

std::optional<sockaddr_in6> socketAddressOf(const DNSServer& server) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(server.port);
    auto* bytes = address.sin6_addr.s6_addr;
    if (server.address.size() == 4) {
        // An IPv4 server becomes the mapped address ::ffff:a.b.c.d, so one AF_INET6 socket serves
        // both families. This needs IPV6_V6ONLY switched off before connecting.
        bytes[10] = bytes[11] = 0xFF;
        std::copy(server.address.begin(), server.address.end(), bytes + 12);
    } else if (server.address.size() == 16) {
        std::copy(server.address.begin(), server.address.end(), bytes);
    } else {
        return std::nullopt;
    }
    return address;
}

std::optional<Bytes> parseNumeric(const std::string& text) {
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return Bytes(bytes.begin(), bytes.begin() + 4);
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return Bytes(bytes.begin(), bytes.end());
    return std::nullopt;
}

}  // namespace

std::vector<NAT64Prefix> nat64PrefixesFromAnswers(const std::vector<dns::IPv6Address>& answers) {
    std::vector<NAT64Prefix> prefixes;
    for (const auto& answer : answers) {
        auto length = std::find_if(prefixLengths.begin(), prefixLengths.end(),
                                   [&](int candidate) { return carriesWellKnownAddress(answer, candidate); });
        if (length == prefixLengths.end()) continue;
        NAT64Prefix prefix{{}, *length};
        std::copy_n(answer.begin(), *length / 8, prefix.bytes.begin());
        // Answers ending in .170 and .171 under one prefix yield a single entry. Bytes beyond the
        // prefix stay zero, so they cannot make equal prefixes differ.
        if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);
    }
    return prefixes;
}

dns::IPv6Address synthesizeNAT64Address(const NAT64Prefix& prefix, const std::array<std::uint8_t, 4>& ipv4) {
    // Starts zeroed, which leaves byte 8 and whatever follows the IPv4 address at zero.
    dns::IPv6Address address{};
    std::copy_n(prefix.bytes.begin(), prefix.length / 8, address.begin());
    auto positions = ipv4Positions(prefix.length);
    for (std::size_t i = 0; i < 4; ++i) address[positions[i]] = ipv4[i];
    return address;
}

std::optional<DNSServer> systemDNSServer() {
    std::ifstream file("/etc/resolv.conf");
    std::string line;
    std::size_t read = 0;
    while (read < largestResolverConfiguration && std::getline(file, line)) {
        read += line.size() + 1;
        std::istringstream words(line);
        std::string keyword, address;
        if (!(words >> keyword >> address) || keyword != "nameserver") continue;
        // A nameserver line without a numeric address is passed over, so the first one that parses
        // wins.
        if (auto bytes = parseNumeric(address.substr(0, address.find('%')))) return DNSServer{std::move(*bytes), 53};
    }
    return std::nullopt;
}

std::vector<NAT64Prefix> discoverNAT64Prefixes(const DNSServer& server, std::chrono::milliseconds timeout) {
    auto destination = socketAddressOf(server);
    auto idBytes = randomBytes(2);
    // Joins two random bytes, high one first: 0x12 and 0x34 give 0x1234. The reply is checked
    // against this id.
    auto id = static_cast<std::uint16_t>(idBytes[0] << 8 | idBytes[1]);
    auto query = dns::aaaaQuery(id, nat64DiscoveryName);
    FileDescriptor socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!destination || !query || socket.get() < 0) return {};
    int dualStack = 0;
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
    // Connected, so only the server's datagrams are received.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*destination), sizeof *destination) != 0 ||
        ::send(socket.get(), query->data(), query->size(), 0) != static_cast<ssize_t>(query->size()))
        return {};

    // Fixed once before the loop, so unrelated datagrams and interrupted polls cannot prolong the
    // wait.
    auto deadline = runtime::ContinuousClock::now() + timeout;
    // One byte larger than the longest message accepted, so an oversized datagram, cut to the
    // buffer, still shows as too long below.
    std::array<std::uint8_t, dns::largestMessage + 1> buffer;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - runtime::ContinuousClock::now());
        // The cast drops fractions, so less than a whole millisecond left counts as time out.
        if (left.count() <= 0) return {};
        pollfd waiting{socket.get(), POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received < 0) return {};
        if (static_cast<std::size_t>(received) > dns::largestMessage) continue;
        auto answers = dns::aaaaAnswers(ByteView(buffer.data(), static_cast<std::size_t>(received)), id,
                                        nat64DiscoveryName);
        // A reply that parses ends the wait even if no prefix is found in it; otherwise the loop
        // keeps listening.
        if (answers) return nat64PrefixesFromAnswers(*answers);
    }
}

}  // namespace vantely::net
