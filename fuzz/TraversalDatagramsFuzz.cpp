// Feeds hostile datagrams to the two unauthenticated traversal readers: the
// signed hello's frame and the packet bundle. Each must end with one of its
// documented failures, or with a value the matching writer writes back so
// that the reader reads it again unchanged (a bundle byte for byte).
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdio>
#include <cstdlib>

#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

using fuzz::require;

void readHello(ByteView datagram) {
    SignedPairing<TraversalHello> signedHello;
    try {
        signedHello = TraversalHelloDatagram::decodeSigned(datagram);
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::invalidProof, "the hello frame fails only as invalidProof");
        return;
    } catch (const coding::DecodingError&) {
        return;
    }
    require(datagram.size() <= TraversalHelloDatagram::maximumLength, "a hello read within its bound");
    Bytes written;
    try {
        written = TraversalHelloDatagram::signedDatagram(signedHello);
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::capacity, "the hello writer fails only for size");
        return;
    }
    auto reread = TraversalHelloDatagram::decodeSigned(written);
    require(coding::canonicalJSON(reread) == coding::canonicalJSON(signedHello), "a written hello reads back");
}

void readBundle(ByteView datagram) {
    std::vector<Bytes> items;
    try {
        items = decodePacketBundle(datagram);
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::invalidProof, "a bundle fails only as invalidProof");
        return;
    }
    require(!items.empty() && items.size() <= traversal_bundle::maximumItems, "1 to 128 items");
    for (const auto& item : items)
        require(!item.empty() && item.size() <= traversal_bundle::maximumItemLength, "items of 1 to 1200 bytes");
    Bytes written = encodePacketBundle(items);
    require(written == Bytes(datagram.begin(), datagram.end()), "a bundle is written back byte for byte");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::ByteView datagram(data, size);
    vantely::readHello(datagram);
    vantely::readBundle(datagram);
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 70000, "read without a crash");
}

#endif
