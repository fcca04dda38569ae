/*
 * Turns a direct candidate into the endpoint to dial, replacing an IPv4 address by an IPv6
 * equivalent when the resolver offers a usable one. One closed flag governs everything handed out:
 * leases, running dials and path checks all ask isCurrent, so a single close ends them together.
 */
#include "VantelyAccessClient/Routes/DirectSystemPath.hpp"

#include <utility>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/NumericAddressResolver.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// IANA protocol number of TCP: the NAT64 equivalent is asked for TCP dials.
constexpr int tcpProtocolNumber = 6;

/// The synthesised address when it is one we may dial: IPv6, not carrying an
/// IPv4 address of its own, and usable as a destination.
std::optional<Bytes> synthesisedIPv6(const std::optional<std::string>& answer) {
    // An absent or unusable answer is not an error: the caller then keeps the IPv4 address.
    if (!answer) return std::nullopt;
    std::optional<Bytes> bytes = numericAddressBytes(*answer);
    if (!bytes || bytes->size() != 16 || embedsIPv4Address(*bytes) || !isUsableCandidateAddress(*bytes, false))
        return std::nullopt;
    return bytes;
}

// Holds the path by value, so it outlives the dial even if the lease is released meanwhile.
asio::awaitable<DirectDial> dialThrough(std::shared_ptr<DirectSystemPath> path, DirectRouteCandidate candidate) {
    auto dialling = path->dial(std::move(candidate));
    DirectDial dial = co_await std::move(dialling);
    co_return dial;
}

}  // namespace

std::shared_ptr<DirectSystemPath> DirectSystemPath::create(ResolveIPv4 resolveIPv4) {
    if (!resolveIPv4)
        resolveIPv4 = [](std::string ipv4) {
            return NumericAddressResolver::ipv6Equivalent(std::move(ipv4), tcpProtocolNumber);
        };
    return std::shared_ptr<DirectSystemPath>(new DirectSystemPath(std::move(resolveIPv4)));
}

DirectSystemPath::DirectSystemPath(ResolveIPv4 resolveIPv4) : resolveIPv4_(std::move(resolveIPv4)) {}

asio::awaitable<DirectDial> DirectSystemPath::dial(DirectRouteCandidate candidate) {
    auto self = shared_from_this();
    co_await runtime::throwIfCancelled();
    // A path closed beforehand is refused as unauthorized, like a non-public candidate; one closed
    // during the lookup below fails as closed.
    if (!isCurrent() || !candidate.isPublic()) throw PairingFailure(PairingError::unauthorized);
    std::optional<Bytes> address = candidate.parseAddressBytes();
    if (!address) throw PairingFailure(PairingError::unauthorized);

    bool usesNAT64 = false;
    if (address->size() == 4) {
        auto resolving = resolveIPv4_(candidate.address);
        std::optional<std::string> answer = co_await std::move(resolving);
        // The lookup suspends, so cancellation and closing are checked again before its answer is
        // used.
        co_await runtime::throwIfCancelled();
        if (!isCurrent()) throw PeerTLSFailure(PeerTLSError::closed);
        if (std::optional<Bytes> synthesised = synthesisedIPv6(answer)) {
            address = std::move(synthesised);
            usesNAT64 = true;
        }
    }
    // Written as connected paths report their remote end, so the two compare.
    net::HostPortEndpoint endpoint{addressText(*address), candidate.port};
    // Evaluated on each call, not once: a connection that reached the right endpoint is still
    // refused after close. The captured pointer keeps the path alive as long as the check exists.
    auto acceptsPath = [self, endpoint](const net::TransportPath& path) {
        return self->isCurrent() && path.path.satisfied && path.remote == endpoint;
    };
    co_return DirectDial{usesNAT64, endpoint, std::move(acceptsPath)};
}

bool DirectSystemPath::isCurrent() const {
    return !closed_.withLock([](bool closed) { return closed; });
}

void DirectSystemPath::close() {
    // Nothing sets the flag back, so a closed path stays closed and repeated calls change nothing.
    closed_.withLock([](bool& closed) { closed = true; });
}

// Each of the three functions owns the path. Leases taken from the same path share its flag, so
// closing one ends the others too.
DirectPathLease DirectSystemPath::lease() {
    auto self = shared_from_this();
    return DirectPathLease{
        [self](DirectRouteCandidate candidate) { return dialThrough(self, std::move(candidate)); },
        [self] { return self->isCurrent(); },
        [self] { self->close(); },
    };
}

}  // namespace vantely
