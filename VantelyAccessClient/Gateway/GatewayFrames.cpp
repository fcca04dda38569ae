/*
 * Turns a handshake message into JSON behind a length prefix and writes it to a byte stream, or
 * reads such a frame back and decodes it. Both directions use the same body limit, so a frame that
 * passes the sender's check is not too long for the receiver.
 */
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"

#include <algorithm>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/LengthPrefixedFrame.hpp"
#include "VantelyAccessProtocol/HostAccessMessages.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {

template <class Message>
runtime::asio::awaitable<void> sendFramedJSON(Message message, GatewayByteStream stream) {
    Bytes json = PairingCrypto::canonicalJSON(message);
    // Checked before the first chunk goes out, so a rejected message leaves no partial frame on
    // the stream.
    if (json.empty() || json.size() > gatewayFrameMaximumBodyLength) throw GatewayFailure(GatewayError::invalidFrame);
    Bytes frame = lengthPrefixed(json);
    // The prefix takes part in the chunking: a body of 65536 bytes makes a frame of 65540, sent as
    // 65536 and then 4 bytes.
    for (std::size_t sent = 0; sent < frame.size();) {
        std::size_t pieceLength = std::min(frame.size() - sent, GatewayByteStream::maximumChunkLength);
        auto begin = frame.begin() + static_cast<std::ptrdiff_t>(sent);
        auto sending = stream.sendChunk(Bytes(begin, begin + static_cast<std::ptrdiff_t>(pieceLength)),
                                        GatewayWritePermit::unrestricted());
        co_await std::move(sending);
        sent += pieceLength;
    }
}

template <class Message>
runtime::asio::awaitable<Message> receiveFramedJSON(GatewayByteStream stream) {
    auto reading = receiveLengthPrefixed(std::move(stream), gatewayFrameMaximumBodyLength);
    Bytes json = co_await std::move(reading);
    try {
        co_return coding::decodeJSON<Message>(textOf(json), gatewayFrameMaximumBodyLength);
    } catch (const coding::DecodingError&) {
        // The decoder's message may quote the peer's bytes; the frame's rule says enough.
        throw GatewayFailure(GatewayError::invalidFrame);
    }
}

// The templates are defined in this source file, so other files can link only the messages
// instantiated here; a new handshake message needs its own line below.
#define VANTELY_GATEWAY_FRAME_MESSAGE(Message)                                                   \
    template runtime::asio::awaitable<void> sendFramedJSON<Message>(Message, GatewayByteStream); \
    template runtime::asio::awaitable<Message> receiveFramedJSON<Message>(GatewayByteStream);

VANTELY_GATEWAY_FRAME_MESSAGE(HostAccessOffer)
VANTELY_GATEWAY_FRAME_MESSAGE(SignedPairing<HostAccessProof>)
VANTELY_GATEWAY_FRAME_MESSAGE(TemporaryGuestOffer)
VANTELY_GATEWAY_FRAME_MESSAGE(SignedPairing<TemporaryGuestProof>)

#undef VANTELY_GATEWAY_FRAME_MESSAGE

}  // namespace vantely
