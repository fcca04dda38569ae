#pragma once

// The smallest carriers a byte stream needs outside a traversal session: a
// length-framed loop over a real loopback TCP connection, the session's
// carriage over a QUIC carrier's stream, and an in-memory relay with the
// session's one-slot mailbox. Header-only so that the benchmarks use the
// same carriers as the tests.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <memory>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamRelaySend.hpp"
#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICStreamFrames.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely::testing {

namespace asio = runtime::asio;
using tcp = asio::ip::tcp;

/// The two sessions' packet keys, as both ends derive them.
inline std::pair<TraversalAuthentication, TraversalAuthentication> traversalKeyPair() {
    Bytes secret(32, 0x5a);
    UUID session = UUID::random();
    return {TraversalAuthentication::derive(secret, session, RelayRole::host),
            TraversalAuthentication::derive(secret, session, RelayRole::controller)};
}

inline asio::awaitable<std::optional<Bytes>> readByteStreamChunk(std::shared_ptr<TraversalByteStream> stream) {
    auto reading = stream->read();
    Bytes chunk = co_await std::move(reading);
    co_return chunk;
}

/// The stream as its users see it, as a stream record, so that the digest
/// transfers run over it. Its end fails the receive (PeerTLSError::closed).
inline OpaqueRelayStream byteStreamRecord(std::shared_ptr<TraversalByteStream> stream) {
    return {
        .receive = [stream] { return readByteStreamChunk(stream); },
        .send = [stream](Bytes bytes) { return stream->write(std::move(bytes)); },
        .close = [stream] { stream->close(); },
        .finishWrites = []() -> asio::awaitable<void> { co_return; },
    };
}

/// A strand over `executor`, in the form tasks recognise as their own.
inline asio::any_io_executor makeStrand(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

/// The packet lengths a carrier's frames may announce, and the error for others.
struct FramedPacketLengths {
    std::size_t smallest;
    PairingError outside;
};

/// Hands each whole frame (a 4-byte big-endian length, then that many bytes
/// of one packet) at the front of `bytes` to `stream`; returns how many bytes
/// those frames took. A length outside `lengths.smallest` ... 65536 fails with
/// `lengths.outside` before anything behind it is read.
inline std::size_t deliverWholeFrames(ByteView bytes, TraversalByteStream& stream, FramedPacketLengths lengths) {
    constexpr std::size_t headerLength = 4;
    std::size_t begin = 0;
    while (bytes.size() - begin >= headerLength) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < headerLength; ++i) length = (length << 8) | bytes[begin + i];
        require(length >= lengths.smallest && length <= traversal_segment::maximumPacketLength, lengths.outside);
        if (bytes.size() - begin - headerLength < length) break;
        stream.receive(bytes.subspan(begin + headerLength, length));
        begin += headerLength + length;
    }
    return begin;
}

/// One end of a loopback TCP connection carrying length-framed packets. The
/// socket lives on a strand; run the stream's transmit loop and the reader
/// as tasks on executor() so the socket is only touched there.
class FramedTCPCarrier : public std::enable_shared_from_this<FramedTCPCarrier> {
public:
    static constexpr std::size_t readBufferLength = 1 << 18;

    explicit FramedTCPCarrier(tcp::socket socket) : socket_(std::move(socket)) {
        socket_.set_option(tcp::no_delay(true));
    }

    /// Two connected ends, each on a strand of its own over its executor.
    static std::pair<std::shared_ptr<FramedTCPCarrier>, std::shared_ptr<FramedTCPCarrier>> connectedPair(
        const asio::any_io_executor& clientExecutor, const asio::any_io_executor& serverExecutor) {
        tcp::acceptor acceptor(makeStrand(serverExecutor), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket client(makeStrand(clientExecutor));
        client.connect(acceptor.local_endpoint());
        tcp::socket server(makeStrand(serverExecutor));
        acceptor.accept(server);
        return {std::make_shared<FramedTCPCarrier>(std::move(client)),
                std::make_shared<FramedTCPCarrier>(std::move(server))};
    }

    asio::any_io_executor executor() { return socket_.get_executor(); }

    /// The stream's send operation for the tcp carrier: one framed packet.
    TraversalByteStream::Send sender() {
        return [self = shared_from_this()](ByteView framed) -> asio::awaitable<void> {
            co_await asio::async_write(self->socket_, asio::buffer(framed.data(), framed.size()), asio::use_awaitable);
        };
    }

    /// Hands every framed packet to the stream until the peer closes.
    /// A frame outside 22 to 65536 bytes fails with PairingError::invalidProof.
    asio::awaitable<void> run(std::shared_ptr<TraversalByteStream> stream) {
        Bytes buffer(readBufferLength);
        std::size_t filled = 0;
        for (;;) {
            std::size_t begin = deliverWholeFrames(ByteView(buffer).first(filled), *stream,
                                                   {TraversalAuthentication::overhead, PairingError::invalidProof});
            std::memmove(buffer.data(), buffer.data() + begin, filled - begin);
            filled -= begin;
            auto [error, count] = co_await socket_.async_read_some(
                asio::buffer(buffer.data() + filled, buffer.size() - filled), asio::as_tuple(asio::use_awaitable));
            if (error == asio::error::eof) co_return;
            if (error) throw boost::system::system_error(error);
            filled += count;
        }
    }

    /// Closes the socket on its strand.
    void close() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

private:
    tcp::socket socket_;
};

/// The byte stream's carrier `udp` over the stream record of a QUIC carrier,
/// as a traversal session runs it at each end: the one-byte opener first,
/// then every framed packet of the transmit loop as one message; what
/// arrives is the peer's opener and then frames of one packet each.
namespace quic_stream_carriage {

inline constexpr std::uint8_t opener = TraversalQUICStreamFrames::opener;

/// Keeps its own copy of the record, and so the operations' state, until the send ends.
inline asio::awaitable<void> sendFrame(OpaqueRelayStream stream, Bytes framed) {
    co_await stream.send(std::move(framed));
}

/// Sends the opener, then runs the stream's transmit loop for carrier udp
/// until it leaves or fails.
inline asio::awaitable<void> transmit(OpaqueRelayStream stream, std::shared_ptr<TraversalByteStream> byteStream) {
    auto opening = stream.send(Bytes{opener});
    co_await std::move(opening);
    auto send = [stream](ByteView framed) { return sendFrame(stream, Bytes(framed.begin(), framed.end())); };
    auto transmitting = byteStream->transmit(TraversalByteStream::Carrier::udp, std::move(send));
    co_await std::move(transmitting);
}

/// Hands every packet on the stream to `byteStream` until the peer finishes
/// writing, by the session's own frame reader: a first byte other than the
/// opener fails with PairingError::invalidProof, a frame length outside
/// 38 ... 65536 with PairingError::capacity. At most one frame's bytes and
/// one message wait.
inline asio::awaitable<void> receive(OpaqueRelayStream stream, std::shared_ptr<TraversalByteStream> byteStream) {
    TraversalQUICStreamFrames frames;
    auto deliver = [&byteStream](ByteView packet) { byteStream->receive(packet); };
    for (;;) {
        auto receiving = stream.receive();
        std::optional<Bytes> chunk = co_await std::move(receiving);
        if (!chunk) co_return;
        frames.append(*chunk, deliver);
    }
}

}  // namespace quic_stream_carriage

/// One direction of an in-memory relay: the sending stream's relay mailbox
/// and the pump that passes each packet, as one relay message, to the peer.
class MemoryRelayDirection {
public:
    explicit MemoryRelayDirection(std::shared_ptr<TraversalByteStream> peer)
        : peer_(std::move(peer)),
          wake_(std::make_shared<TraversalWakeup>(makeTraversalWakeup())),
          mailbox_(std::make_shared<TraversalRelaySend>([wake = wake_] { wake->yield({}); })) {}

    TraversalByteStream::Send sender() const {
        return [mailbox = mailbox_](ByteView packet) { return mailbox->write(packet); };
    }

    /// The relay pump, until close().
    asio::awaitable<void> pump() const {
        while (co_await wake_->next()) {
            while (auto packet = mailbox_->beginSending()) {
                peer_->receive(*packet);
                mailbox_->finishSending();
            }
        }
    }

    void close() const {
        mailbox_->close();
        wake_->finish();
    }

private:
    std::shared_ptr<TraversalByteStream> peer_;
    std::shared_ptr<TraversalWakeup> wake_;
    std::shared_ptr<TraversalRelaySend> mailbox_;
};

}  // namespace vantely::testing
