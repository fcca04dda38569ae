// Feeds hostile bytes to the gateway frame reader and to the controller's
// answer to a host's offer. The first input byte picks the reader's message
// (the host's offer, the controller's signed proof, the guest's offer or the
// guest's signed proof) or, from 4 on, the device-access proof client; the
// rest is the stream. A frame read must be written back and read again
// unchanged; the proof client must end with one of its documented failures
// and a closed stream, or with one proof frame for the offer's challenge and
// the stream left open.
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <cstdint>
#include <optional>

#include "FuzzDriver.hpp"
#include "GatewayByteSource.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/KeyErrors.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/Gateway/DeviceAccessProofClient.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "tests/support/Await.hpp"

namespace {

using namespace vantely;

using fuzz::require;

/// The stream's bytes, what was sent and how often it was closed.
struct ClosableSource : fuzz::GatewayByteSource {
    int closes = 0;

    GatewayByteStream stream() {
        GatewayByteStream stream = GatewayByteSource::stream();
        stream.close = [this] { ++closes; };
        return stream;
    }
};

ClosableSource sourceOf(ByteView bytes) { return ClosableSource{{{bytes.begin(), bytes.end()}, {}}}; }

void requireFrameFailure(const GatewayFailure& failure) {
    require(failure.code() == GatewayError::invalidFrame || failure.code() == GatewayError::closed,
            "a frame fails as invalid or cut short");
}

/// The message read from `bytes`, or nothing after a documented failure.
template <class Message>
std::optional<Message> readFrame(ByteView bytes, std::size_t& left) {
    ClosableSource source = sourceOf(bytes);
    try {
        auto message = testing::runToEnd(receiveFramedJSON<Message>(source.stream()));
        left = source.unread.size();
        return message;
    } catch (const GatewayFailure& failure) {
        requireFrameFailure(failure);
    }
    return std::nullopt;
}

template <class Message>
void readAndWriteBack(ByteView stream) {
    std::size_t left = 0;
    auto message = readFrame<Message>(stream, left);
    if (!message) return;
    std::size_t consumed = stream.size() - left;
    require(consumed >= 5 && consumed <= 4 + gatewayFrameMaximumBodyLength, "one frame and no byte more is read");

    ClosableSource written;
    try {
        testing::runToEnd(sendFramedJSON(*message, written.stream()));
    } catch (const GatewayFailure& failure) {
        require(failure.code() == GatewayError::invalidFrame, "the writer refuses only an oversized message");
        return;
    }
    std::size_t none = 0;
    auto again = readFrame<Message>(written.sent, none);
    require(again && none == 0 && coding::canonicalJSON(*again) == coding::canonicalJSON(*message),
            "a message read is written and read back unchanged");
}

/// A controller for whom an offer is as genuine as it can be without the
/// host's key: the channel, the stored group and the clock are the offer's
/// own, and the controller is the member the challenge names.
DeviceAccessProofClient controllerFor(const HostAccessOffer& offer, const GroupBundle& stored,
                                      const PairingDevice& controller) {
    PairingSigner signer{[controller]() -> boost::asio::awaitable<PairingDevice> { co_return controller; },
                         [](Bytes) -> boost::asio::awaitable<Bytes> { co_return Bytes(70, 0x30); }};
    auto noOwner = []() -> boost::asio::awaitable<std::optional<GroupBundle>> { co_return std::nullopt; };
    auto keep = [](GroupBundle) -> boost::asio::awaitable<void> { co_return; };
    auto load = [stored]() -> boost::asio::awaitable<std::vector<GroupBundle>> { co_return std::vector{stored}; };
    std::int64_t now = offer.challenge.payload.issuedAt;
    return DeviceAccessProofClient{signer, PairingPersistence(noOwner, keep, load, keep), [now] { return now; }};
}

void answerOffer(ByteView stream) {
    std::size_t left = 0;
    auto offer = readFrame<HostAccessOffer>(stream, left);
    if (!offer) return;
    const HostAccessChallenge& challenge = offer->challenge.payload;
    const auto& genesis = offer->policy.genesis.payload;
    PairingDevice controller{challenge.deviceID, "Controller", PairingDevice::Kind::iPad, {}};
    for (const auto& change : offer->policy.changes)
        if (const auto* admit = std::get_if<PolicyMutation::Admit>(&change.payload.change))
            if (admit->device.id == challenge.deviceID) controller = admit->device;
    GatewayPeerIdentity host{genesis.groupID,          challenge.hostID, genesis.administrator.id,
                             genesis.administrator.publicKey, challenge.channelBinding, false};

    ClosableSource source = sourceOf(stream);
    try {
        testing::runToEnd(controllerFor(*offer, offer->policy, controller).authenticate(source.stream(), host));
    } catch (const GatewayFailure& failure) {
        require(source.closes > 0, "a failure closes the stream");
        require(failure.code() != GatewayError::adapterViolation, "the stream keeps the chunk rules");
        return;
    } catch (const PairingFailure&) {
        require(source.closes > 0, "a failure closes the stream");
        return;
    } catch (const crypto::KeyParsingError&) {
        // The group replay's own refusal of a device key that is no curve point.
        require(source.closes > 0, "a failure closes the stream");
        return;
    } catch (const crypto::SignatureParsingError&) {
        require(source.closes > 0, "a failure closes the stream");
        return;
    }
    require(source.closes == 0, "success leaves the stream open");
    std::size_t none = 0;
    auto proof = readFrame<SignedPairing<HostAccessProof>>(source.sent, none);
    require(proof && none == 0 && proof->payload.challenge == challenge, "the proof answers the offer's challenge");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ByteView stream(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: readAndWriteBack<HostAccessOffer>(stream); break;
        case 1: readAndWriteBack<SignedPairing<HostAccessProof>>(stream); break;
        case 2: readAndWriteBack<TemporaryGuestOffer>(stream); break;
        case 3: readAndWriteBack<SignedPairing<TemporaryGuestProof>>(stream); break;
        default: answerOffer(stream); break;
    }
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 4 + 1 + 65536, "read without a crash");
}

#endif
