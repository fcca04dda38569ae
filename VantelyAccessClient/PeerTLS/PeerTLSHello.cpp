#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/ByteReader.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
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

boost::asio::awaitable<void> sendFrame(PeerTLSHello hello, GatewayByteStream stream) {
    Bytes json = PairingCrypto::canonicalJSON(hello);
    if (json.size() > PeerTLSHello::maximumLength) invalidFrame();
    Bytes frame;
    frame.reserve(sizeof(std::uint32_t) + json.size());
    appendBigEndian(frame, static_cast<std::uint32_t>(json.size()));
    append(frame, json);
    co_await stream.sendChunk(std::move(frame), GatewayWritePermit::unrestricted());
}

}  // namespace

boost::asio::awaitable<void> PeerTLSHello::send(GatewayByteStream stream) const {
    return sendFrame(*this, std::move(stream));
}

boost::asio::awaitable<PeerTLSHello> PeerTLSHello::receive(GatewayByteStream stream) {
    Bytes lengthField = co_await stream.receiveExactly(sizeof(std::uint32_t));
    std::uint32_t length = *ByteReader(lengthField).readBigEndian<std::uint32_t>();
    if (length == 0 || length > maximumLength) invalidFrame();
    Bytes json = co_await stream.receiveExactly(length);
    auto hello = coding::decodeJSON<PeerTLSHello>(textOf(json), maximumLength);
    if (hello.version != currentVersion) invalidFrame();
    validateDevice(hello.device);
    co_return hello;
}

}  // namespace vantely
