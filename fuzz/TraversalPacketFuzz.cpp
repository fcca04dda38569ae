// Fuzz target: opening traversal packets and applying byte-stream segments.
// An input's first byte chooses what it drives: even, the rest is one raw
// packet to open; odd, the rest is a sequence of (type, 2-byte length,
// payload) records that the peer seals and the stream state applies in turn,
// so the segment logic is reached past the tag check, with the state's
// invariants checked after every packet.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "FuzzDriver.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "fuzz/TraversalKeys.hpp"

namespace vantely {
namespace {

using State = TraversalByteStreamState;

using fuzz::traversalKeys;

using fuzz::broken;

void checkInvariants(const State& state) {
    if (state.consumed > state.received) broken("consumed <= received");
    if (state.acknowledged > state.next || state.acknowledged > state.sentThrough) broken("acknowledged bounds");
    std::uint64_t ready = 0;
    for (const auto& chunk : state.ready) {
        if (chunk.empty() || chunk.size() > traversal_segment::maximumData) broken("ready chunk size");
        ready += chunk.size();
    }
    if (ready != state.received - state.consumed) broken("ready bytes");
    if (state.unordered.size() > State::maximumUnorderedPieces + 1) broken("unordered count");
    std::uint64_t previousEnd = state.received;
    std::uint64_t unordered = 0;
    for (const auto& piece : state.unordered) {
        if (piece.bytes.empty() || piece.offset < previousEnd) broken("unordered pieces sorted and apart");
        previousEnd = piece.end();
        unordered += piece.bytes.size();
    }
    if (unordered != state.unorderedBytes) broken("unordered bytes");
    std::uint64_t pending = 0;
    std::uint64_t expectedOffset = state.acknowledged;
    for (const auto& entry : state.pending) {
        if (entry.offset() != expectedOffset) broken("pending contiguous");
        expectedOffset = entry.end();
        pending += entry.size();
    }
    if (pending != state.next - state.acknowledged) broken("pending bytes");
}

void applySequence(ByteView records) {
    State::Instant now{};
    State state(now);
    UUID generation = UUID::random();
    state.takeOverSender(TraversalCarrier::relay, generation, makeTraversalWakeup(), now);
    state.appendOutgoing(Bytes(20000, 0x5a));
    while (state.nextPacket(TraversalCarrier::relay, generation, now, false)) {}
    while (records.size() >= 3) {
        std::uint8_t type = records[0];
        std::size_t length = std::min<std::size_t>((records[1] << 8) | records[2], records.size() - 3);
        Bytes packet = traversalKeys().host.seal(type, records.subspan(3, length));
        records = records.subspan(3 + length);
        now += std::chrono::milliseconds(type);
        auto opened = traversalKeys().controller.openView(packet, traversal_segment::maximumPacketLength);
        if (!opened) broken("a sealed packet opens");
        try {
            TraversalStreamHandoff handoff;
            state.apply(decodeStreamSegment(opened->type, opened->payload), now, false, handoff);
        } catch (const PairingFailure&) {
            // Refused packets are the expected outcome of most inputs.
        }
        checkInvariants(state);
        if (type & 1) state.takeReady();
        while (state.nextPacket(TraversalCarrier::relay, generation, now, false)) {}
        checkInvariants(state);
    }
}

void fuzzOne(ByteView input) {
    if (input.empty()) return;
    ByteView rest = input.subspan(1);
    if (input[0] % 2 == 0) {
        auto opened = traversalKeys().controller.openView(rest, traversal_segment::maximumPacketLength);
        if (opened && (rest.size() < TraversalAuthentication::overhead || opened->payload.size() + 22 != rest.size()))
            broken("opened packet size");
    } else {
        applySequence(rest);
    }
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 70000, "opened and applied without a crash");
}

#endif
