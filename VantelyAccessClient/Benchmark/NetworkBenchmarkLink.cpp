#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Base64.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/TimeWindow.hpp"

namespace vantely {
namespace {

constexpr std::uint16_t lowestBenchmarkLinkCandidatePort = 49152;

void requireValidLink(bool condition) {
    if (!condition) throw NetworkBenchmarkFailure(NetworkBenchmarkError::invalidLink);
}

std::string benchmarkLinkPath(const UUID& invitationID) { return "/" + invitationID.lowercaseText(); }

/// A candidate a controller elsewhere on the network could dial: a numeric
/// address that may serve as a candidate (loopback not) and a port the host's
/// listener could have been given.
bool isBenchmarkLinkCandidate(const TraversalEndpoint& candidate) {
    auto address = numericAddressBytes(candidate.address);
    return candidate.port >= lowestBenchmarkLinkCandidatePort && address.has_value() &&
           isUsableCandidateAddress(*address, false);
}

/// Decodes the record and checks everything but its expiry. Any failure,
/// whatever its type, reads as an invalid link.
NetworkBenchmarkLinkRecord readBenchmarkLinkRecord(ByteView bytes, const URL& url) {
    auto record =
        coding::decodeJSON<NetworkBenchmarkLinkRecord>(textOf(bytes), NetworkBenchmarkLink::maximumRecordBytes);
    requireValidLink(record.version == NetworkBenchmarkLinkRecord::currentVersion);
    requireValidLink(record.controllerKey.size() == NetworkBenchmarkLinkRecord::controllerKeySize);

    const BenchmarkInvitation& invitation = record.descriptor.payload;
    const TemporaryInvitation& temporary = invitation.invitation.payload;
    std::string path = url.path();
    std::ranges::transform(path, path.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    requireValidLink(path == benchmarkLinkPath(temporary.id));
    requireValidLink(invitation.localCandidates.size() <= BenchmarkInvitation::maximumLocalCandidates &&
                     std::ranges::all_of(invitation.localCandidates, isBenchmarkLinkCandidate));

    temporary.validate();
    invitation.invitation.verify(temporary.host.publicKey, temporary.host.id);
    record.descriptor.verify(temporary.host.publicKey, temporary.host.id);
    invitation.controller.validate();
    auto controllerKey = crypto::P256PrivateKey::fromRaw(record.controllerKey);
    requireValidLink(controllerKey.publicKey().uncompressed() == invitation.controller.publicKey);
    return record;
}

}  // namespace

NetworkBenchmarkLink::NetworkBenchmarkLink(SignedPairing<BenchmarkInvitation> descriptor,
                                           const crypto::P256PrivateKey& controllerKey)
    : record_{NetworkBenchmarkLinkRecord::currentVersion, std::move(descriptor), controllerKey.rawRepresentation()} {}

NetworkBenchmarkLink NetworkBenchmarkLink::parse(std::string_view text, std::int64_t now) {
    requireValidLink(text.size() <= maximumTextBytes);
    // The fragment, by far the longest part, is read on its own: `URL` is
    // bounded for ordinary links, and base64url is all a fragment may hold.
    auto hash = text.find('#');
    requireValidLink(hash != std::string_view::npos);
    auto url = URL::parse(text.substr(0, hash));
    // `URL` lower-cases the scheme; the link's must be written in lower case.
    requireValidLink(url.has_value() && url->scheme() == scheme && text.starts_with(scheme));
    requireValidLink(url->host() == host);
    requireValidLink(!url->user() && !url->password() && !url->portText() && !url->query());
    auto bytes = base64URLDecode(text.substr(hash + 1));
    requireValidLink(bytes.has_value() && bytes->size() <= maximumRecordBytes);

    std::optional<NetworkBenchmarkLinkRecord> record;
    try {
        record = readBenchmarkLinkRecord(*bytes, *url);
    } catch (...) {
        // Decoding errors may quote the record; none of it may travel on.
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::invalidLink);
    }
    NetworkBenchmarkLink link(std::move(*record));
    if (!endsWithin(link.expiresAt(), now, maximumRemainingSeconds))
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::expired);
    return link;
}

std::string NetworkBenchmarkLink::text() const {
    std::string text = std::string(scheme) + "://" + std::string(host) +
                       benchmarkLinkPath(invitation().invitation.payload.id) + "#" +
                       base64URLEncode(PairingCrypto::canonicalJSON(record_));
    if (text.size() > maximumTextBytes) throw NetworkBenchmarkFailure(NetworkBenchmarkError::limit);
    return text;
}

std::int64_t NetworkBenchmarkLink::expiresAt() const { return invitation().invitation.payload.expiresAt; }

NetworkBenchmarkLink::ControllerIdentity NetworkBenchmarkLink::controllerIdentity(
    NetworkBenchmarkPath path, std::chrono::system_clock::time_point now) const {
    auto key = crypto::P256PrivateKey::fromRaw(record_.controllerKey);
    PairingDevice device = invitation().controller;
    device.name = std::string(caseName(path));
    return {PairingSigner::local(std::move(device), key), PeerTLSIdentity(key, now)};
}

std::ostream& operator<<(std::ostream& out, const NetworkBenchmarkLink&) {
    return out << "NetworkBenchmarkLink(<redacted>)";
}

}  // namespace vantely
