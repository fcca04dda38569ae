#pragma once

// One side of a relay session as a benchmark drives it: a blocking TLS
// WebSocket to the relay hosted in the tool (HostedRelay), on a loop of its
// own, that joins its side of a granted session and then sends and receives
// data frames and acknowledgements.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "HostedRelay.hpp"
#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

namespace vantely::bench {

/// The name the test certificate carries (scripts/test-ca.sh DIR localhost).
inline constexpr const char* relayServerName = "localhost";

inline boost::asio::ssl::context relayClientTLS(const std::string& authority) {
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
    tls.load_verify_file(authority);
    tls.set_verify_mode(boost::asio::ssl::verify_peer);
    return tls;
}

/// One side's relay socket, blocking, on a loop of its own.
class RelaySide {
public:
    /// Connects from `source` (a loopback address), as a device behind its own address: the
    /// service caps the connections of one address.
    RelaySide(std::uint16_t port, std::int64_t shard, const std::string& authority,
              const std::string& source = "127.0.0.1")
        : tls_(relayClientTLS(authority)), socket_(io_, tls_) {
        namespace asio = boost::asio;
        namespace websocket = boost::beast::websocket;
        using tcp = asio::ip::tcp;
        auto& tcpSocket = boost::beast::get_lowest_layer(socket_).socket();
        tcpSocket.open(tcp::v4());
        tcpSocket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
        tcpSocket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        tcpSocket.set_option(tcp::no_delay(true));
        SSL_set_tlsext_host_name(socket_.next_layer().native_handle(), relayServerName);
        socket_.next_layer().set_verify_callback(asio::ssl::host_name_verification(relayServerName));
        socket_.next_layer().handshake(asio::ssl::stream_base::client);
        socket_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(boost::beast::http::field::sec_websocket_protocol, service_subprotocol::relay);
        }));
        socket_.read_message_max(131072);
        socket_.auto_fragment(false);
        // A client masks what it sends in this buffer: a whole chunk at a time.
        socket_.write_buffer_bytes(2 * relay_frame::maximumPayloadBytes);
        socket_.binary(true);
        socket_.handshake(relayServerName, "/v3/relay/" + std::to_string(shard));
    }

    void join(const BenchSession& session, RelayRole role) {
        const BenchSide& side = session.side(role);
        RelayAllocation allocation = session.allocation(role);
        auto challenge = RelayChallenge::read(textOf(readCopy()), RelayChallenge::relaySocketVersion);
        RelayJoin join = RelayJoin::answering(allocation, challenge, runtime::wallSeconds(), false);
        Bytes signature = side.key.sign(PairingCrypto::transcript(join, side.device.id)).der();
        SignedPairing<RelayJoin> signedJoin{std::move(join), side.device.id, std::move(signature)};
        write(bytesOf(coding::canonicalJSON(signedJoin)));
        RelayReady::read(textOf(readCopy()), allocation, false);
    }

    void sendChunk(ByteView payload) {
        frame_.assign(1, relay_frame::dataType);
        append(frame_, payload);
        write(frame_);
    }
    /// A delivered data frame's payload, valid until the next read; acknowledges it at once.
    ByteView receiveChunk() {
        ByteView frame = read();
        if (frame.size() < 2 + relay_frame::tagBytes || frame[0] != relay_frame::dataType)
            throw std::runtime_error("not a data frame");
        acknowledgement_.assign(1, relay_frame::acknowledgementType);
        append(acknowledgement_, frame.last(relay_frame::tagBytes));
        write(acknowledgement_);
        return frame.subspan(1, frame.size() - 1 - relay_frame::tagBytes);
    }
    void receiveAcknowledgement() {
        ByteView frame = read();
        if (frame.size() != relay_frame::acknowledgementBytes || frame[0] != relay_frame::acknowledgementType)
            throw std::runtime_error("not an acknowledgement");
    }
    /// Leaves the session; the peer's socket may have been closed by the relay already.
    void close() {
        boost::beast::error_code ignored;
        socket_.close(boost::beast::websocket::close_reason(websocket_close::normal), ignored);
    }

private:
    ByteView read() {
        buffer_.clear();
        socket_.read(buffer_);
        auto data = buffer_.cdata();
        return ByteView(static_cast<const std::uint8_t*>(data.data()), data.size());
    }
    Bytes readCopy() {
        ByteView view = read();
        return Bytes(view.begin(), view.end());
    }
    void write(ByteView bytes) { socket_.write(boost::asio::buffer(bytes.data(), bytes.size())); }

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> socket_;
    boost::beast::flat_buffer buffer_;
    Bytes frame_;
    Bytes acknowledgement_;
};

}  // namespace vantely::bench
