// Fuzz target: the readers of a traversal TCP carrier's connection. An
// input's first byte chooses what it drives: 0, the rest is a stream of
// attachment frames, each message read as a request; 1, the rest is a stream
// of carrier frames; 2, the rest is a sequence of (type, 2-byte length,
// payload) records that the peer seals and frames into that stream, so the
// reader is reached past the tag check. Carrier packets go where the
// carrier's reader sends them (the byte stream, or the probe and answer
// checks) until the first refusal, which would end the carrier.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "FuzzDriver.hpp"
#include "GatewayByteSource.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierInbound.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/support/Await.hpp"
#include "fuzz/TraversalKeys.hpp"

namespace vantely {
namespace {

using fuzz::traversalKeys;

using fuzz::require;

void readAttachmentFrames(ByteView bytes) {
    fuzz::GatewayByteSource source{{bytes.begin(), bytes.end()}, {}};
    auto connection = source.stream();
    for (;;) {
        Bytes message;
        try {
            message = testing::runToEnd(TraversalTCPAttachment::readFrame(connection));
        } catch (const PairingFailure& failure) {
            require(failure.code() == PairingError::capacity, "a frame length fails as capacity");
            return;
        } catch (const GatewayFailure& failure) {
            require(failure.code() == GatewayError::closed, "a cut frame fails as closed");
            return;
        }
        require(!message.empty() && message.size() <= TraversalTCPAttachment::maximumMessageLength, "message size");
        try {
            auto request = TraversalTCPAttachment::decodeRequest(message);
            auto again = TraversalTCPAttachment::decodeRequest(TraversalTCPAttachment::encodeRequest(request));
            require(again == request, "a request read is written and read back unchanged");
        } catch (const coding::DecodingError&) {
        }
    }
}

void readCarrierFrames(ByteView bytes) {
    auto stream = TraversalByteStream::create(traversalKeys().controller, {});
    TraversalFrameSplitter frames = TraversalCarrierFrame::splitter();
    // Chunks of changing sizes, as the connection hands them over, so frames end anywhere in them.
    static constexpr std::size_t chunkLengths[] = {1, 3, 64, 4093, 70000};
    try {
        for (std::size_t index = 0; !bytes.empty(); ++index) {
            std::size_t length = std::min(bytes.size(), chunkLengths[index % std::size(chunkLengths)]);
            frames.append(bytes.first(length), [&](ByteView packet) {
                require(packet.size() >= TraversalCarrierFrame::minimumPacketLength &&
                            packet.size() <= TraversalCarrierFrame::maximumPacketLength,
                        "packet size");
                auto inbound = TraversalCarrierInbound::classify(traversalKeys().controller, packet);
                if (inbound.kind == TraversalCarrierInbound::Kind::streamPacket)
                    stream->receive(packet);
                else
                    require(inbound.token.size() == TraversalCarrierInbound::tokenLength, "token size");
            });
            bytes = bytes.subspan(length);
        }
    } catch (const PairingFailure&) {
        // A length out of range or a packet refused: the refusal that ends the carrier.
    }
    stream->close();
}

Bytes sealedFrames(ByteView records) {
    Bytes frames;
    while (records.size() >= 3) {
        std::uint8_t type = records[0];
        std::size_t length = std::min<std::size_t>((records[1] << 8) | records[2], records.size() - 3);
        append(frames, TraversalCarrierFrame::framed(traversalKeys().host.seal(type, records.subspan(3, length))));
        records = records.subspan(3 + length);
    }
    return frames;
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantely;
    if (size == 0) return 0;
    ByteView rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        readAttachmentFrames(rest);
        break;
    case 1:
        readCarrierFrames(rest);
        break;
    default:
        readCarrierFrames(sealedFrames(rest));
        break;
    }
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 70000, "read and judged without a crash");
}

#endif
