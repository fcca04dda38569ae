#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"

namespace vantely {
namespace {

bool hasHelloHeader(ByteView datagram) {
    const auto& prefix = TraversalAuthentication::prefix;
    return datagram.size() >= TraversalHelloDatagram::headerLength &&
           std::equal(prefix.begin(), prefix.end(), datagram.begin()) &&
           datagram[prefix.size()] == TraversalHelloDatagram::kind;
}

}  // namespace

Bytes TraversalHelloDatagram::signedDatagram(const SignedPairing<TraversalHello>& signedHello) {
    Bytes json = PairingCrypto::canonicalJSON(signedHello);
    require(json.size() <= maximumJSONLength, PairingError::capacity);
    Bytes datagram(TraversalAuthentication::prefix.begin(), TraversalAuthentication::prefix.end());
    datagram.reserve(headerLength + json.size());
    datagram.push_back(kind);
    append(datagram, json);
    return datagram;
}

boost::asio::awaitable<Bytes> TraversalHelloDatagram::signedDatagram(TraversalHello hello,
                                                                     PairingSigner signer) {
    auto signing = signer.sign(std::move(hello));
    SignedPairing<TraversalHello> signedHello = co_await std::move(signing);
    co_return signedDatagram(signedHello);
}

SignedPairing<TraversalHello> TraversalHelloDatagram::decodeSigned(ByteView datagram) {
    require(datagram.size() <= maximumLength && hasHelloHeader(datagram), PairingError::invalidProof);
    return coding::decodeJSON<SignedPairing<TraversalHello>>(textOf(datagram.subspan(headerLength)),
                                                             maximumJSONLength);
}

}  // namespace vantely
