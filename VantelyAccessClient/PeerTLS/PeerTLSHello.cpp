/*
 * Turns a hello into one length-prefixed JSON frame on a gateway byte stream and back. Sending
 * encodes the hello and checks its size before the stream is touched. Receiving decodes the frame,
 * then checks the version before the device, so a hello wrong in both fails with invalidFrame.
 */
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/LengthPrefixedFrame.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

namespace {

[[noreturn]] void invalidFrame() { throw GatewayFailure(GatewayError::invalidFrame); }

/// The device record's own checks, with a 65-byte key that is no curve point
/// reported like every other bad device: a peer broke the hello's rules.
void validateDevice(const PairingDevice& device) {
    try {
        device.validate();
    } catch (const crypto::KeyParsingError&) {
        fail(PairingError::invalidProof);
    }
}

// Takes both arguments by value: a coroutine keeps its parameters in its own frame, so the hello
// and stream that send() was given may be gone before this awaitable runs.
boost::asio::awaitable<void> sendFrame(PeerTLSHello hello, GatewayByteStream stream) {
    Bytes json = PairingCrypto::canonicalJSON(hello);
    if (json.size() > PeerTLSHello::maximumLength) invalidFrame();
    auto sending = stream.sendChunk(lengthPrefixed(json), GatewayWritePermit::unrestricted());
    co_await std::move(sending);
}

}  // namespace

boost::asio::awaitable<void> PeerTLSHello::send(GatewayByteStream stream) const {
    return sendFrame(*this, std::move(stream));
}

boost::asio::awaitable<PeerTLSHello> PeerTLSHello::receive(GatewayByteStream stream) {
    auto reading = receiveLengthPrefixed(std::move(stream), maximumLength);
    Bytes json = co_await std::move(reading);
    auto hello = coding::decodeJSON<PeerTLSHello>(textOf(json), maximumLength);
    if (hello.version != currentVersion) invalidFrame();
    validateDevice(hello.device);
    co_return hello;
}

}  // namespace vantely
