// Fuzz target: what a traversal session reads from its relay and from the
// stream of a QUIC generation. Each input goes, as one relay message, to the
// dispatch of one long-lived host session (keyed, with a byte stream, never
// started, without sockets), where a protocol violation may only be refused
// with the errors that end a session; and, as a stream, to fresh QUIC stream
// readers, whole and split in two, which must deliver the same packets and
// fail the same way either way.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <memory>
#include <optional>
#include <vector>

#include "FuzzDriver.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "fuzz/TraversalFuzzSession.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using fuzz::require;

const std::shared_ptr<TraversalSession>& session() {
    static const std::shared_ptr<TraversalSession> shared = fuzz::makeFuzzHostSession();
    return shared;
}

void dispatch(ByteView message) {
    const auto& target = session();
    testing::awaitOn(target->executor(), target->isolated([message](TraversalSession& s) {
        try {
            s.dispatchRelayMessage(message);
        } catch (const PairingFailure&) {
        } catch (const coding::DecodingError&) {
        } catch (const PeerTLSFailure&) {
            // The byte stream after it closed.
        }
    }));
}

struct FramesRead {
    std::vector<Bytes> packets;
    std::optional<PairingError> failure;
    friend bool operator==(const FramesRead&, const FramesRead&) = default;
};

FramesRead readFrames(ByteView stream, std::size_t split) {
    TraversalQUICStreamFrames frames;
    FramesRead read;
    auto deliver = [&](ByteView packet) {
        require(packet.size() >= TraversalQUICStreamFrames::smallestPacket &&
                    packet.size() <= TraversalQUICStreamFrames::largestPacket,
                "a delivered packet has a length the reader accepts");
        read.packets.emplace_back(packet.begin(), packet.end());
    };
    try {
        frames.append(stream.first(split), deliver);
        frames.append(stream.subspan(split), deliver);
    } catch (const PairingFailure& failure) {
        read.failure = failure.code();
    }
    return read;
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantely;
    ByteView input(data, size);
    dispatch(input);
    fuzz::require(readFrames(input, size) == readFrames(input, size / 2),
                  "the stream reads the same whole and in two pieces");
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 70000, "dispatched and read without a crash");
}

#endif
