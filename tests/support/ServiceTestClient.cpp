/*
 * Makes HTTP POSTs and WebSocket sessions with blocking Boost.Beast calls, over TLS or plain TCP
 * as the address's secure flag says. Either way a TestConnectionContext comes first, then
 * connectStream dials and, for TLS, completes the handshake before any HTTP byte is written. A
 * POST gives up its connection after one reply, while a WebSocket object owns its context and
 * stream for its whole life. The stream type is a template parameter, so both variants share the
 * exchange and socket code. Setup and exchange failures are thrown; a broken connection during a
 * receive becomes a closed event instead.
 */
#include "tests/support/ServiceTestClient.hpp"

#include <openssl/ssl.h>

#include <stdexcept>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vantely::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TLSStream = ssl::stream<tcp::socket>;

// Bounds the header of a POST reply; its body has the caller's separate limit.
constexpr std::uint32_t testClientHeaderBytes = 16384;

/// What one connection runs on: its loop and its TLS settings.
struct TestConnectionContext {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_client};

    // The default paths are looked up here, so SSL_CERT_FILE must be set before a connection is
    // made. The extra file adds to those authorities and does not replace them.
    explicit TestConnectionContext(const std::optional<std::string>& trustedAuthorities) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.set_default_verify_paths();
        if (trustedAuthorities) tls.load_verify_file(*trustedAuthorities);
        tls.set_verify_mode(ssl::verify_peer);
    }
};

// Tries the resolved endpoints in turn until one accepts, and throws when none does. An address in
// connectTo changes only where the socket goes: hostName still serves for SNI, certificate check
// and Host header.
tcp::socket dialService(asio::io_context& io, const ServiceTestAddress& address) {
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(address.connectTo.value_or(address.hostName), std::to_string(address.port));
    tcp::socket socket(io);
    asio::connect(socket, endpoints);
    socket.set_option(tcp::no_delay(true));
    return socket;
}

/// A connected stream: TCP, then TLS 1.3 with SNI and the name checked.
template <class Stream>
Stream connectStream(TestConnectionContext& context, const ServiceTestAddress& address) {
    tcp::socket socket = dialService(context.io, address);
    // The TLS calls below do not compile for a bare socket, so the choice is made at compile time.
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
        return socket;
    } else {
        Stream stream(std::move(socket), context.tls);
        if (!SSL_set_tlsext_host_name(stream.native_handle(), address.hostName.c_str()))
            throw std::runtime_error("cannot set the server name " + address.hostName);
        // Chain verification alone would accept a trusted authority's certificate for another
        // host. Like SNI, this must be set before the handshake.
        stream.set_verify_callback(ssl::host_name_verification(address.hostName));
        stream.handshake(ssl::stream_base::client);
        return stream;
    }
}

std::string hostHeader(const ServiceTestAddress& address) {
    return address.hostName + ":" + std::to_string(address.port);
}

template <class Stream>
ServiceTestReply exchangeRequest(Stream& stream, const http::request<http::vector_body<std::uint8_t>>& request,
                                 std::size_t maximumReplyBytes) {
    http::write(stream, request);
    // May hold bytes read past the reply; they are lost with it, so the stream is not to be reused
    // for another exchange.
    beast::flat_buffer buffer;
    http::response_parser<http::vector_body<std::uint8_t>> parser;
    parser.header_limit(testClientHeaderBytes);
    parser.body_limit(maximumReplyBytes);
    http::read(stream, buffer, parser);
    auto response = parser.release();
    return ServiceTestReply{response.result_int(), std::string(response[http::field::content_type]),
                            std::move(response.body())};
}

template <class Stream>
class BeastServiceTestSocket final : public ServiceTestSocket {
public:
    BeastServiceTestSocket(const ServiceTestAddress& address, const std::optional<std::string>& trustedAuthorities,
                           const std::string& target, const std::string& subprotocol,
                           std::size_t maximumMessageBytes)
        : context_(trustedAuthorities), socket_(connectStream<Stream>(context_, address)) {
        // The decorator edits the upgrade request while the handshake builds it, so it has to be
        // installed first.
        socket_.set_option(websocket::stream_base::decorator([subprotocol](websocket::request_type& request) {
            request.set(http::field::sec_websocket_protocol, subprotocol);
        }));
        socket_.read_message_max(maximumMessageBytes);
        websocket::response_type response;
        socket_.handshake(response, hostHeader(address), target);
        // Throwing here destroys the members already built, which closes the connection.
        if (response[http::field::sec_websocket_protocol] != subprotocol)
            throw std::runtime_error("the service did not select the subprotocol " + subprotocol);
    }

    void send(ByteView data, bool binary) override {
        // The stream keeps this mode between writes, so it is set again for each message.
        socket_.binary(binary);
        socket_.write(asio::buffer(data.data(), data.size()));
    }

    ServiceTestEvent receive() override {
        beast::flat_buffer buffer;
        beast::error_code error;
        socket_.read(buffer, error);
        if (error == websocket::error::closed) return ServiceTestClosed{socket_.reason().code};
        // Tested before the general case below, which would otherwise report an oversized message
        // as an abnormal end.
        if (error == websocket::error::message_too_big) throw std::runtime_error("a message over the socket's bound");
        if (error) return ServiceTestClosed{};
        auto data = buffer.cdata();
        const auto* begin = static_cast<const std::uint8_t*>(data.data());
        return ServiceTestMessage{socket_.got_binary(), Bytes(begin, begin + data.size())};
    }

    void close(std::uint16_t code) override {
        beast::error_code ignored;
        // Blocks until the peer's close frame or an error arrives; an error is ignored because the
        // peer may already be gone.
        socket_.close(websocket::close_reason(code), ignored);
    }

    void drop() override {
        beast::error_code ignored;
        // Closes the TCP socket beneath both layers, so neither a WebSocket close frame nor a TLS
        // close_notify is sent.
        beast::get_lowest_layer(socket_).close(ignored);
    }

private:
    // Declared before the stream, which is built from it and must be destroyed first.
    TestConnectionContext context_;
    websocket::stream<Stream> socket_;
};

}  // namespace

ServiceTestReply ServiceTestClient::post(const std::string& target, ByteView body, std::size_t maximumReplyBytes,
                                         const std::vector<std::pair<std::string, std::string>>& headers) const {
    http::request<http::vector_body<std::uint8_t>> request{http::verb::post, target, 11};
    request.set(http::field::host, hostHeader(address_));
    request.set(http::field::content_type, "application/json");
    // Setting replaces a field of the same name, so a caller can override the content type above,
    // and the last of two equal names wins.
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body().assign(body.begin(), body.end());
    // Derives Content-Length from the body, so it follows the assignment: 12 bytes give 12.
    request.prepare_payload();

    TestConnectionContext context(trustedAuthorities_);
    if (address_.secure) {
        auto stream = connectStream<TLSStream>(context, address_);
        return exchangeRequest(stream, request, maximumReplyBytes);
    }
    auto stream = connectStream<tcp::socket>(context, address_);
    return exchangeRequest(stream, request, maximumReplyBytes);
}

std::unique_ptr<ServiceTestSocket> ServiceTestClient::openSocket(const std::string& target,
                                                                 const std::string& subprotocol,
                                                                 std::size_t maximumMessageBytes) const {
    if (address_.secure)
        return std::make_unique<BeastServiceTestSocket<TLSStream>>(address_, trustedAuthorities_, target, subprotocol,
                                                                   maximumMessageBytes);
    return std::make_unique<BeastServiceTestSocket<tcp::socket>>(address_, trustedAuthorities_, target, subprotocol,
                                                                 maximumMessageBytes);
}

}  // namespace vantely::testing
