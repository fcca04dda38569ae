/*
 * Exercises the server's WebSocket object from inside a handler while a Beast client watches the
 * other end. Each test passes its handler to socketTestRoutes, starts a harness with that route
 * and connects a SocketTestClient, whose constructor returns only after the handshake. Handler and
 * test run on different threads, so they exchange results through promises and completions.
 * Between them the tests cover concurrent sends, closing from another thread, cancellation, server
 * shutdown and the ways a peer can end the connection.
 */
#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/AccessService/ServiceServerHarness.hpp"

namespace vantely::testing {
namespace {

namespace websocket = boost::beast::websocket;
using SocketHandler = std::function<runtime::asio::awaitable<void>(std::shared_ptr<service::ServiceSocket>)>;

/// One socket route, "/socket/0" ("vantely-test-v1"), whose handler the test gives.
service::ServiceRoutes socketTestRoutes(SocketHandler handler) {
    // The route's count is 1, so index 0 is its only socket and the handler is not told the index.
    // The handler is captured by value, because the local parameter is gone by the time a
    // connection arrives.
    service::ServiceRoutes routes;
    routes.sockets.push_back(service::SocketRoute{
        "/socket/", 1, "vantely-test-v1",
        [handler](std::shared_ptr<service::ServiceSocket> socket, std::uint32_t) { return handler(socket); }});
    return routes;
}

/// A Beast client on the test's thread.
class SocketTestClient {
public:
    // Connects and upgrades synchronously; a failure in either step throws and fails the test. The
    // decorator has to be set before the handshake, since it adds the subprotocol header to the
    // upgrade request.
    explicit SocketTestClient(std::uint16_t port) : webSocket_(context_) {
        webSocket_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        webSocket_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(boost::beast::http::field::sec_websocket_protocol, "vantely-test-v1");
        }));
        webSocket_.handshake("127.0.0.1", "/socket/0");
    }

    void send(const std::string& text) { webSocket_.write(boost::asio::buffer(text)); }

    /// The messages until the server closes, and its close code.
    std::pair<std::vector<std::string>, std::uint16_t> readUntilClosed() {
        std::vector<std::string> messages;
        for (;;) {
            boost::beast::flat_buffer buffer;
            boost::system::error_code error;
            webSocket_.read(buffer, error);
            // The close surfaces as a read error, which is the loop's only way out. The code comes
            // from the close frame the peer sent, which Beast keeps in reason().
            if (error) return {messages, static_cast<std::uint16_t>(webSocket_.reason().code)};
            messages.push_back(boost::beast::buffers_to_string(buffer.data()));
        }
    }

    void close(websocket::close_reason reason) { webSocket_.close(reason); }
    /// Ends the TCP connection without a closing handshake.
    void drop() { webSocket_.next_layer().close(); }

private:
    // Declared before the stream because the stream is built on it and must be destroyed first.
    boost::asio::io_context context_;
    websocket::stream<boost::asio::ip::tcp::socket> webSocket_;
};

// Four tasks send 50 messages each over one socket. The client must get all 200 intact and each
// sender's in order, while the order between senders is left open.
TEST(ServiceServerSocket, SendsFromSeveralTasksArriveWholeEachInItsOrder) {
    constexpr int senders = 4;
    constexpr int messagesEach = 50;
    ServerHarnessSetup setup = ServerHarnessSetup::plain();
    setup.threads = 4;
    ServiceServerHarness server(socketTestRoutes([](std::shared_ptr<service::ServiceSocket> socket) -> runtime::asio::awaitable<void> {
        auto executor = co_await runtime::asio::this_coro::executor;
        std::vector<runtime::Task<void>> tasks;
        for (int sender = 0; sender < senders; ++sender) {
            // Each sender on a strand of its own, so sends come from several threads.
            auto strand = runtime::detail::newStrand(executor);
            tasks.push_back(runtime::spawn(strand, [socket, sender]() -> runtime::asio::awaitable<void> {
                for (int index = 0; index < messagesEach; ++index) {
                    // Large enough to take several writes each, so interleaving would show.
                    std::string text = std::to_string(sender) + ":" + std::to_string(index) + ":";
                    // Pads the "sender:index:" prefix to 100000 bytes with the sender's own
                    // letter, so that a piece of another message can be told apart.
                    text.resize(100000, static_cast<char>('a' + sender));
                    service::SocketMessage message{false, Bytes(text.begin(), text.end())};
                    co_await socket->send(std::move(message));
                }
            }));
        }
        // Waits for every sender before closing; a close issued earlier would make the remaining
        // sends fail.
        for (auto& task : tasks) co_await task.value();
        socket->close(4000);
    }), setup);
    SocketTestClient client(server.port());
    auto [messages, code] = client.readUntilClosed();
    EXPECT_EQ(code, 4000);
    ASSERT_EQ(messages.size(), std::size_t{senders * messagesEach});
    std::vector<int> nextIndex(senders, 0);
    for (const auto& message : messages) {
        // stoi stops at the first colon, so "2:17:ccc" gives sender 2.
        int sender = std::stoi(message);
        ASSERT_EQ(message.size(), 100000u);
        // Sender numbers have one digit, so the first colon is at position 1 and a search from 2
        // finds the second. For "2:17:ccc" that is position 4, and the prefix compared is "2:17:".
        EXPECT_EQ(message.substr(0, message.find(':', 2) + 1),
                  std::to_string(sender) + ":" + std::to_string(nextIndex[sender]) + ":");
        EXPECT_EQ(message.back(), static_cast<char>('a' + sender));
        ++nextIndex[sender];
    }
}

// The handler waits in receive() while the test's thread closes the socket. Both ends must then
// report the first code, 4003, and a send after the close must throw.
TEST(ServiceServerSocket, CloseFromAnotherThreadEndsThePendingReceiveAndLaterSends) {
    runtime::Completion<std::shared_ptr<service::ServiceSocket>> opened;
    std::promise<std::pair<std::uint16_t, bool>> handlerSaw;
    ServiceServerHarness server(socketTestRoutes([&](std::shared_ptr<service::ServiceSocket> socket) -> runtime::asio::awaitable<void> {
        opened.resume(socket);
        service::SocketEvent event = co_await socket->receive(1024);
        bool sendRefused = false;
        service::SocketMessage late{false, Bytes{'x'}};
        // The exception is caught and turned into a flag, so the handler can still report to the
        // test.
        try {
            co_await socket->send(late);
        } catch (const std::system_error&) {
            sendRefused = true;
        }
        // std::get throws if receive() delivered a message instead of the close.
        handlerSaw.set_value(std::make_pair(std::get<service::SocketClosed>(event).code, sendRefused));
    }), ServerHarnessSetup::plain());
    SocketTestClient client(server.port());
    PeerThread elsewhere;
    // Hands the server's socket object to this thread, so the closes below come from outside the
    // handler.
    auto socket = awaitOn(elsewhere.executor(), opened.wait());
    socket->close(4003);
    socket->close(4004);  // the first code wins
    auto [messages, code] = client.readUntilClosed();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(code, 4003);
    auto [handlerCode, sendRefused] = handlerSaw.get_future().get();
    EXPECT_EQ(handlerCode, 4003);
    EXPECT_TRUE(sendRefused);
}

TEST(ServiceServerSocket, CancellingAWaitingReceiveClosesAsGoingAway) {
    // First made, last gone: the tasks below keep waiters bound to its loop.
    PeerThread elsewhere;
    runtime::Completion<runtime::Task<service::SocketEvent>> receiving;
    // Set by the task itself just before it calls receive(), which then
    // registers its cancellation before the task can next be interrupted: a
    // task cancelled before its body ran would never have received at all.
    runtime::Completion<void> underWay;
    ServiceServerHarness server(socketTestRoutes([&](std::shared_ptr<service::ServiceSocket> socket) -> runtime::asio::awaitable<void> {
        auto executor = co_await runtime::asio::this_coro::executor;
        // The receive runs in a task of its own, so the test can cancel it alone and leave the
        // handler running.
        auto task = runtime::spawn(executor, [socket, underWay]() {
            underWay.resume();
            return socket->receive(1024);
        });
        receiving.resume(task);
        // Keeps the handler from returning while the receive is pending. A handler that returns
        // makes the server close the socket normally, which would hide the code this test expects.
        co_await task.join();
    }), ServerHarnessSetup::plain());
    SocketTestClient client(server.port());
    auto task = awaitOn(elsewhere.executor(), receiving.wait());
    awaitOn(elsewhere.executor(), underWay.wait());
    task.cancel();
    auto [messages, code] = client.readUntilClosed();
    EXPECT_EQ(code, websocket_close::goingAway);
    // The cancelled task must also end with TaskCancelled, not with an ordinary close event.
    EXPECT_THROW(awaitOn(elsewhere.executor(), task.value()), runtime::TaskCancelled);
}

// Destroying the harness while a handler waits in receive() must cancel that handler and tell the
// client that the server is going away.
TEST(ServiceServerSocket, StoppingTheServerClosesOpenSocketsAsGoingAway) {
    std::promise<void> handlerWaiting;
    std::promise<bool> handlerCancelled;
    auto server = std::make_unique<ServiceServerHarness>(
        socketTestRoutes([&](std::shared_ptr<service::ServiceSocket> socket) -> runtime::asio::awaitable<void> {
            handlerWaiting.set_value();
            try {
                co_await socket->receive(1024);
                handlerCancelled.set_value(false);
            } catch (const runtime::TaskCancelled&) {
                handlerCancelled.set_value(true);
                // Passes the cancellation on after noting it, so the handler still ends as
                // cancelled and not as if it had returned normally.
                throw;
            }
        }),
        ServerHarnessSetup::plain());
    SocketTestClient client(server->port());
    // Without this wait, the stop could begin before the handler had started.
    handlerWaiting.get_future().get();
    // The teardown runs on another thread so that this one can read meanwhile: Beast answers the
    // server's close frame from within the client's read.
    std::thread stopping([&] { server.reset(); });
    auto [messages, code] = client.readUntilClosed();
    stopping.join();
    EXPECT_EQ(code, websocket_close::goingAway);
    EXPECT_TRUE(handlerCancelled.get_future().get());
}

// Each case sends "hi" and then ends the connection in its own way. The handler must get the
// message first and the end second, with the code that fits the way the peer left.
TEST(ServiceServerSocket, ReportsThePeersEndAsTheHandlerSeesIt) {
    struct PeerEndCase {
        const char* label;
        std::function<void(SocketTestClient&)> end;
        std::uint16_t seen;
    };
    const std::vector<PeerEndCase> cases{
        {"a close with a code", [](SocketTestClient& client) { client.close(websocket::close_reason(4100)); }, 4100},
        {"a close without a code", [](SocketTestClient& client) { client.close(websocket::close_reason()); },
         websocket_close::noStatus},
        {"a dropped connection", [](SocketTestClient& client) { client.drop(); }, websocket_close::abnormal},
    };
    // Every case gets a new server and promise, since a promise can be set only once.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        std::promise<std::uint16_t> handlerSaw;
        ServiceServerHarness server(socketTestRoutes([&](std::shared_ptr<service::ServiceSocket> socket) -> runtime::asio::awaitable<void> {
            service::SocketEvent first = co_await socket->receive(1024);
            EXPECT_EQ(std::get<service::SocketMessage>(first).data, (Bytes{'h', 'i'}));
            service::SocketEvent second = co_await socket->receive(1024);
            handlerSaw.set_value(std::get<service::SocketClosed>(second).code);
        }), ServerHarnessSetup::plain());
        SocketTestClient client(server.port());
        client.send("hi");
        test.end(client);
        EXPECT_EQ(handlerSaw.get_future().get(), test.seen);
    }
}

}  // namespace
}  // namespace vantely::testing
