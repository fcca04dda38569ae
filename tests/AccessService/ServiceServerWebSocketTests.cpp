/*
 * Tests the WebSocket path from outside the server, at the level of a separate Python client, raw
 * bytes and open descriptors. The first tests check close codes, refusals and the cap on
 * connections per address against the shared echo routes. The later ones build frames by hand to
 * control where the byte stream is cut, and fill a connection in both directions to see that
 * stopping still releases it. Two tests count the process's open sockets before the server exists
 * and compare afterwards, so other sockets opened in between would upset them.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/AccessService/ServiceServerHarness.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely::testing {
namespace {

using Lines = std::vector<std::string>;

// One run of the Python client: the path and arguments it is given, and the exact lines it must
// report.
struct SocketServerCase {
    const char* label;
    std::string path;
    Lines arguments;
    Lines clientSaw;
    /// How the handler's socket ended; nothing when the handler closed it.
    std::optional<std::uint16_t> handlerSaw;
};

TEST(ServiceServerWebSocket, SpeaksWithAPythonClientAndReportsCloseCodesBothWays) {
    // Taken before any server exists, as the baseline for the leak check at the end.
    auto socketsBefore = openSocketCount();
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        EchoRoutes echo;
        ServerHarnessSetup setup;
        setup.tls = tls;
        // Connections on several threads at once: each keeps to its own strand.
        setup.threads = 4;
        ServiceServerHarness server(echo.routes(), setup);
        const std::vector<SocketServerCase> cases{
            {"messages echo and the client's close code reaches the handler", "/echo/3",
             {"--subprotocol", "vantely-test-v1", "send:hello", "sendsize:1024", "close:1001"},
             {"subprotocol:vantely-test-v1", "echo:hello", "echosize:1024", "closed:1001"},
             websocket_close::goingAway},
            {"the handler's close code reaches the client", "/echo/0",
             {"--subprotocol", "vantely-test-v1", "send:close:4003", "wait"},
             {"subprotocol:vantely-test-v1", "closed:4003"}, std::nullopt},
            {"a handler that returns leaves the server to close normally", "/echo/2",
             {"--subprotocol", "vantely-test-v1", "say:return", "wait"},
             {"subprotocol:vantely-test-v1", "closed:1000"}, std::nullopt},
            {"a message over the handler's bound closes as a violation", "/echo/1",
             {"--subprotocol", "vantely-test-v1", "sendsize:1025"}, {"subprotocol:vantely-test-v1", "closed:1008"},
             websocket_close::policyViolation},
            {"a client that offers no subprotocol is refused", "/echo/2", {}, {"refused:400"}, std::nullopt},
            {"a client that offers another subprotocol is refused", "/echo/2", {"--subprotocol", "vantely-other-v1"},
             {"refused:400"}, std::nullopt},
            {"an index past the route's count is unknown", "/echo/4", {"--subprotocol", "vantely-test-v1"},
             {"refused:404"}, std::nullopt},
        };
        // Grows over the cases, because one EchoRoutes object collects the end codes for the whole
        // pass. It holds goingAway after the first case, and goingAway then policyViolation from
        // the fourth on; cases without a code leave it as it is.
        std::vector<std::uint16_t> expectedEnds;
        for (const auto& test : cases) {
            SCOPED_TRACE(test.label);
            EXPECT_EQ(server.socketClient(test.path, test.arguments), test.clientSaw);
            if (test.handlerSaw) expectedEnds.push_back(*test.handlerSaw);
            EXPECT_EQ(echo.endCodes(expectedEnds.size()), expectedEnds);
        }
    }
    // Polled rather than checked once, as sockets may take a moment to close.
    EXPECT_TRUE(serverEventually([&] { return openSocketCount() == socketsBefore; }));
}

// With a cap of two, a third connection from the same address must be closed without a byte of
// answer. The two admitted ones must stay usable.
TEST(ServiceServerWebSocket, ClosesConnectionsOverTheAddressCapAtAccept) {
    EchoRoutes echo;
    ServerHarnessSetup setup = ServerHarnessSetup::plain();
    setup.limits.connectionsPerAddress = 2;
    ServiceServerHarness server(echo.routes(), setup);
    // "Connection: close" makes the server end the connection after its answer, which is what lets
    // receiveUntilClosed() return.
    const std::string request = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

    // Held by pointer so that it can be ended in the middle of the test, before the others.
    auto first = std::make_unique<RawServerConnection>(server.port());
    RawServerConnection second(server.port());
    RawServerConnection third(server.port());
    EXPECT_EQ(third.receiveUntilClosed(), "");

    first->send(request);
    EXPECT_NE(first->receiveUntilClosed().find("200 OK"), std::string::npos);
    first.reset();
    // The first connection's place comes free once the server has seen it end.
    EXPECT_TRUE(serverEventually([&] {
        // Every attempt opens a new connection, because one refused at the cap stays closed and
        // can't be tried again.
        RawServerConnection another(server.port());
        another.send(request);
        return another.receiveUntilClosed().find("200 OK") != std::string::npos;
    }));
    // The second connection was open throughout, so the refusal and the freed place must not have
    // disturbed it.
    second.send(request);
    EXPECT_NE(second.receiveUntilClosed().find("\r\n\r\nok"), std::string::npos);
}

/// A client's text frame, masked as every client frame is (texts under 64 KiB).
std::string maskedTextFrame(const std::string& text) {
    // A fixed mask is enough, since the frame carries it and the receiver undoes the masking with
    // the same four bytes.
    const std::string mask = "\x12\x34\x56\x78";
    // 0x81 marks a final frame (0x80) with the text opcode (1).
    std::string frame{'\x81'};
    // The top bit of the second byte says the frame is masked, and the lower seven hold the
    // length. Those bits give lengths up to 125 directly; 126 there means that the real length
    // follows in two bytes, high byte first. A text of 1024 bytes gives 0x04 0x00.
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += {static_cast<char>(0x80 | 126), static_cast<char>(text.size() >> 8), static_cast<char>(text.size())};
    }
    frame += mask;
    for (std::size_t index = 0; index < text.size(); ++index) frame += static_cast<char>(text[index] ^ mask[index % 4]);
    return frame;
}

/// The server's frame for the same text: unmasked.
std::string serverTextFrame(const std::string& text) {
    // The length goes straight into the second byte, so this holds only for texts under 126 bytes.
    return std::string{'\x81', static_cast<char>(text.size())} + text;
}

struct EarlyFramesCase {
    const char* label;
    std::vector<std::string> messages;
    /// How many bytes of the frames go out in the upgrade request's own
    /// write; the rest follow once the upgrade has been answered.
    std::size_t bytesWithUpgrade;
};

TEST(ServiceServerWebSocket, ReadsFramesThatArriveInTheSameSegmentAsTheUpgrade) {
    EchoRoutes echo;
    ServiceServerHarness server(echo.routes(), ServerHarnessSetup::plain());
    const std::string upgrade =
        "GET /echo/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: vantely-test-v1\r\n\r\n";
    // A masked "hello" takes 2 + 4 + 5 = 11 bytes: header, mask and text. So 22 covers two frames,
    // 3 stops after the first mask byte, and 15 ends four bytes into the second frame, within its
    // mask.
    const std::vector<EarlyFramesCase> cases{
        {"a whole frame", {"hello"}, 11},
        {"two whole frames", {"hello", "again"}, 22},
        {"a frame cut inside its header", {"hello"}, 3},
        {"a whole frame and part of the next", {"hello", "again"}, 15},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        std::string frames;
        std::string echoes;
        for (const auto& message : test.messages) {
            frames += maskedTextFrame(message);
            echoes += serverTextFrame(message);
        }
        // The upgrade and the first bytes of the frames go out in one write, so the server may
        // read them together and has to keep what lies past the request's blank line.
        RawServerConnection client(server.port());
        client.send(upgrade + frames.substr(0, test.bytesWithUpgrade));
        // Reads up to the blank line that ends the response headers, so the next bytes received
        // are the echoed frames.
        EXPECT_TRUE(client.receiveThrough("\r\n\r\n").starts_with("HTTP/1.1 101 "));
        client.send(frames.substr(test.bytesWithUpgrade));
        EXPECT_EQ(client.receive(echoes.size()), echoes);
    }
}

/// This process's own descriptor of the far end of `socket`: the server's side of a loopback connection.
int peerDescriptorOf(boost::asio::ip::tcp::socket& socket) {
    // The far end has the same pair of addresses as this socket, but swapped.
    const auto local = socket.local_endpoint();
    const auto remote = socket.remote_endpoint();
    // Both ends belong to this process, so /proc/self/fd, which Linux provides, lists the server's
    // descriptor too.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage name{};
        sockaddr_storage peer{};
        socklen_t nameLength = sizeof name;
        socklen_t peerLength = sizeof peer;
        // Descriptors that aren't sockets fail the first call and sockets without a peer, such as
        // a listening one, fail the second; both are passed over.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &nameLength) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || name.ss_family != AF_INET)
            continue;
        boost::asio::ip::tcp::endpoint nameEndpoint;
        boost::asio::ip::tcp::endpoint peerEndpoint;
        std::memcpy(nameEndpoint.data(), &name, sizeof(sockaddr_in));
        std::memcpy(peerEndpoint.data(), &peer, sizeof(sockaddr_in));
        // Comparing the swapped pair rules out the client's own descriptor, whose name is `local`.
        if (nameEndpoint == remote && peerEndpoint == local) return fd;
    }
    return -1;
}

// A client that sends and never reads leaves the server's echo waiting on a
// full socket, where no closing handshake can pass: once the server's stop
// returns the socket has been cut off, nothing of it left in the event loop.
TEST(ServiceServerWebSocket, StoppingCutsOffASocketWhosePeerReadsNothing) {
    EchoRoutes echo;
    ServerHarnessSetup setup = ServerHarnessSetup::plain();
    setup.limits.tlsHandshakeTime = std::chrono::seconds(1);
    const std::size_t socketsBefore = openSocketCount();
    auto server = std::make_unique<ServiceServerHarness>(echo.routes(), setup);

    boost::asio::io_context context;
    boost::asio::ip::tcp::socket client(context);
    client.open(boost::asio::ip::tcp::v4());
    // Set before connecting, so the small buffer applies from the start and the server's echoes
    // fill it quickly.
    client.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    client.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    const std::string upgrade =
        "GET /echo/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: vantely-test-v1\r\n\r\n";
    boost::asio::write(client, boost::asio::buffer(upgrade));
    std::string answer(129, '\0');
    boost::asio::read(client, boost::asio::buffer(answer), boost::asio::transfer_at_least(12));
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 101 ")) << answer;
    const int serverSide = peerDescriptorOf(client);
    // A descriptor of -1 must not reach the poll below: poll ignores negative descriptors and
    // returns 0, which would look like a full socket.
    ASSERT_GE(serverSide, 0);

    std::string frames;
    while (frames.size() < 65536) frames += maskedTextFrame(std::string(EchoRoutes::maximumBytes, 'x'));
    // In non-blocking mode a write to a full socket reports an error, which ends the loop below; a
    // blocking write would hang the test.
    client.non_blocking(true);
    // Full both ways: the client's frames wait unread and the server cannot write its echoes.
    ASSERT_TRUE(serverEventually([&] {
        boost::system::error_code error;
        while (!error) client.write_some(boost::asio::buffer(frames), error);
        // With a timeout of 0, poll only looks at the present state. A result of 0 means the
        // server's side can't take more bytes now, while a writable or failed socket would give 1.
        pollfd writable{serverSide, POLLOUT, 0};
        return ::poll(&writable, 1, 0) == 0;
    }));
    // Stops the server but keeps the harness object, so the count below shows what stop() itself
    // released, not what the destructor would.
    server->stop();
    // Only the client's own socket is left.
    EXPECT_EQ(openSocketCount(), socketsBefore + 1);
}

}  // namespace
}  // namespace vantely::testing
