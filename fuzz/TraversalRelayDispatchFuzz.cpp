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
#include <utility>
#include <vector>

#include "FuzzDriver.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "fuzz/TraversalKeys.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using fuzz::require;
using fuzz::traversalKeys;

/// A relay that never delivers and takes every send.
OpaqueRelayStream silentRelay() {
    return {
        .receive = []() -> runtime::asio::awaitable<std::optional<Bytes>> { co_return std::nullopt; },
        .send = [](Bytes) -> runtime::asio::awaitable<void> { co_return; },
        .close = [] {},
        .finishWrites = []() -> runtime::asio::awaitable<void> { co_return; },
    };
}

/// A datagram socket in memory that sends nowhere, so no socket is opened.
TraversalDatagramIO memoryDatagram() {
    runtime::AsyncStream<TraversalDatagramSocket::Datagram> incoming;
    TraversalDatagramIO io;
    io.port = 47000;
    io.incoming = incoming;
    io.send = [](ByteView, const TraversalEndpoint&) {};
    io.close = [incoming] { incoming.finish(); };
    io.networkChanged = [] {};
    io.statistics = [] { return TraversalDatagramStatistics{}; };
    io.route = [](const TraversalEndpoint&) { return PeerRouteKind::loopback; };
    io.networkEndpoint = [](const TraversalEndpoint& destination) { return destination; };
    return io;
}

PairingDevice deviceOf(const crypto::P256PrivateKey& key, const char* name) {
    return PairingDevice{UUID::random(), name, PairingDevice::Kind::mac, key.publicKey().uncompressed()};
}

/// The host session every input reaches, keyed as fuzz/TraversalKeys.hpp
/// keys it, so that packets the controller seals pass the tag check.
const std::shared_ptr<TraversalSession>& session() {
    static const std::shared_ptr<TraversalSession> shared = [] {
        auto configuration = TraversalConfiguration::localTest();
        configuration.allowLoopback = true;
        configuration.makeDatagram = [](bool) { return memoryDatagram(); };
        auto hostKey = crypto::P256PrivateKey::generate();
        auto controllerKey = crypto::P256PrivateKey::generate();
        auto host = deviceOf(hostKey, "Fuzz host");
        auto executor = traversalExecutor();
        auto lifetime = std::make_shared<TraversalLifetime>(executor);
        auto made = TraversalSession::create(silentRelay(), UUID::random(), RelayRole::host,
                                             PairingSigner::local(host, hostKey),
                                             deviceOf(controllerKey, "Fuzz controller"), std::move(configuration),
                                             lifetime, [](const PeerCarriagePath&) {});
        testing::awaitOn(executor, made->isolated([lifetime](TraversalSession& s) {
            s.authentication = traversalKeys().host;
            s.byteStream = TraversalByteStream::create(
                traversalKeys().host, {.stop = [lifetime] { lifetime->close(); },
                                       .isSessionClosed = [lifetime] { return lifetime->isClosed(); }});
        }));
        return made;
    }();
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
