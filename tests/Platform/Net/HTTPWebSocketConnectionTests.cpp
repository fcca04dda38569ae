// The WebSocket client against a real peer: python3-websockets on loopback,
// over TLS with a test authority the client trusts through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <boost/system/system_error.hpp>

#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/Platform/Net/HTTPTLSFailure.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/WebSocketPeer.hpp"

namespace vantely::net::http {
namespace {

using testing::WebSocketPeer;
namespace asio = runtime::asio;

// Both the client's offer and the peer's default answer in secure(), so the two agree unless a
// test passes another answer.
constexpr const char* subprotocol = "vantely-control-v1";

/// Options offering the control subprotocol.
WebSocketOptions offering(std::size_t maximumMessageBytes = 16384, std::optional<std::string> localAddress = {}) {
    return WebSocketOptions{subprotocol, maximumMessageBytes, std::move(localAddress)};
}

/// The error code a failed operation threw.
template <class Operation>
boost::system::error_code failureOf(Operation operation) {
    try {
        operation();
    } catch (const boost::system::system_error& failure) {
        return failure.code();
    }
    return {};
}

class WebSocketConnectionTest : public ::testing::Test {
protected:
    // The certificate files must exist before a test body starts its first peer, since secure()
    // only passes their paths on.
    void SetUp() override {
        ASSERT_TRUE(testing::makeTestAuthority(directory_, "localhost"));
    }

    // The last two values are the redirect and the TLS 1.2 switch, both off. Tests that need them
    // change the returned copy before they start the peer.
    WebSocketPeer::Setup secure(std::vector<std::string> steps, std::string answer = subprotocol) const {
        return WebSocketPeer::Setup{std::move(steps), std::move(answer),
                                    std::pair(directory_.file("server.pem"), directory_.file("server-key.pem")),
                                    std::nullopt, false};
    }

    // Only creates the connection; nothing can be sent or received until connect() has run. The
    // URL must parse, because it is dereferenced unchecked.
    std::shared_ptr<WebSocketConnection> connection(const std::string& url, WebSocketOptions options = offering()) {
        return WebSocketConnection::create(thread_.executor(), *URL::parse(url), std::move(options));
    }

    // Blocks the calling thread until the work ends and rethrows its failure, which is what lets
    // failureOf() wrap it. It must be called from the test's thread, since waiting on the
    // executor's own thread would block the work being awaited.
    template <class T>
    T run(asio::awaitable<T> work) {
        return testing::awaitOn(thread_.executor(), std::move(work));
    }

    /// A connected connection to a plain peer's /socket.
    std::shared_ptr<WebSocketConnection> connectedPlainly(WebSocketPeer& peer) {
        auto socket = connection("ws://127.0.0.1:" + std::to_string(peer.port()) + "/socket");
        run(socket->connect());
        return socket;
    }

    /// Sends `message` in a task of its own, started now.
    runtime::Task<void> sending(const std::shared_ptr<WebSocketConnection>& socket, Bytes message) {
        // The socket and the message are captured by value because the task outlives this call.
        // The shared pointer keeps the connection alive while the send is pending.
        return runtime::spawn(thread_.executor(), [socket, message]() -> asio::awaitable<void> {
            co_await socket->send(message);
        });
    }

    /// How the task ended: nothing, the code of its system_error, or the
    /// runtime's cancellation code.
    boost::system::error_code endOf(const runtime::Task<void>& task) {
        try {
            asio::co_spawn(thread_.executor(), task.value(), asio::use_future).get();
        } catch (const runtime::TaskCancelled&) {
            return runtime::taskCancelledCode();
        } catch (const boost::system::system_error& failure) {
            return failure.code();
        }
        return {};
    }

    /// A connected connection to the peer's /socket over TLS.
    std::shared_ptr<WebSocketConnection> connected(WebSocketPeer& peer, WebSocketOptions options = offering()) {
        auto socket = connection("wss://127.0.0.1:" + std::to_string(peer.port()) + "/socket", std::move(options));
        run(socket->connect());
        return socket;
    }

    // authority_ is built from directory_, so it has to follow it. thread_ is declared last and
    // therefore destroyed first.
    testing::TemporaryDirectory directory_;
    testing::ScopedCertificateAuthority authority_{directory_.file("ca.pem")};
    testing::PeerThread thread_;
};

TEST(ServiceTargetTest, OnlySecureURLsOrPlainLoopbackURLsMayBeDialled) {
    struct Case {
        const char* url;
        bool accepted;
        std::uint16_t port;
        const char* resource;
        const char* hostHeader;
    };
    const Case cases[] = {
        {"wss://service.example/v3/control/1", true, 443, "/v3/control/1", "service.example"},
        {"wss://service.example:8443/a%20b?x=1#f", true, 8443, "/a%20b?x=1", "service.example:8443"},
        {"wss://service.example", true, 443, "/", "service.example"},
        {"ws://127.0.0.1:8080/socket", true, 8080, "/socket", "127.0.0.1:8080"},
        {"ws://localhost/socket", true, 80, "/socket", "localhost"},
        {"ws://[::1]:9000/", true, 9000, "/", "[::1]:9000"},
        {"ws://service.example/socket", false, 0, "", ""},
        {"ws://127.0.0.2/socket", false, 0, "", ""},
        {"https://service.example/", false, 0, "", ""},
        {"wss://service.example:0/", false, 0, "", ""},
        {"wss:///path", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = URL::parse(c.url);
        // Even the row without a host has to parse, so the refusal is the target's own.
        ASSERT_TRUE(url);
        if (!c.accepted) {
            EXPECT_EQ(failureOf([&] { ServiceTarget::webSocket(*url); }), make_error_code(WebSocketError::urlRefused));
            continue;
        }
        auto target = ServiceTarget::webSocket(*url);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.resource, c.resource);
        EXPECT_EQ(target.hostHeader(), c.hostHeader);
    }
}

TEST_F(WebSocketConnectionTest, TheServerMustSelectExactlyTheOfferedSubprotocol) {
    struct Case {
        const char* label;
        std::string answer;
        bool connects;
    };
    // An offer left unanswered is as much a failure as a different answer.
    const Case cases[] = {{"chosen", subprotocol, true}, {"missing", "", false}, {"another", "vantely-relay-v3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WebSocketPeer peer(directory_, secure({"wait-close"}, c.answer));
        if (c.connects) EXPECT_NO_THROW(connected(peer));
        else EXPECT_EQ(failureOf([&] { connected(peer); }), make_error_code(WebSocketError::subprotocolRefused));
    }
}

TEST_F(WebSocketConnectionTest, TextAndBinaryMessagesAreToldApartAndTheReadLimitHolds) {
    // With a limit of 16, the five bytes of text and the 16 binary bytes pass, and 17 is the
    // smallest size that must fail.
    WebSocketPeer peer(directory_, secure({"send-text:hello", "send-bytes:16", "send-bytes:17", "wait-close"}));
    auto socket = connected(peer, offering(16));
    auto text = run(socket->receive());
    EXPECT_FALSE(text.binary);
    EXPECT_EQ(text.data, bytesOf("hello"));
    auto binary = run(socket->receive());
    EXPECT_TRUE(binary.binary);
    EXPECT_EQ(binary.data, Bytes(16, 'x'));
    EXPECT_EQ(failureOf([&] { run(socket->receive()); }), make_error_code(WebSocketError::messageTooLarge));
}

TEST_F(WebSocketConnectionTest, MessagesAreSentBinaryAndClosingCodesReachEitherSide) {
    WebSocketPeer sending(directory_, secure({"receive", "wait-close"}));
    auto socket = connected(sending);
    run(socket->send(bytesOf("abc")));
    EXPECT_EQ(sending.awaitLine("received"), "received binary 3");
    // Codes from 4000 to 4999 are reserved for private use by the WebSocket protocol, so neither
    // end's library gives 4001 or 4003 a meaning of its own.
    run(socket->close(4001));
    EXPECT_EQ(sending.awaitLine("closed"), "closed 4001");

    // The other direction needs a second peer, because the first connection is now closed.
    WebSocketPeer closing(directory_, secure({"close:4003"}));
    auto closed = connected(closing);
    EXPECT_EQ(failureOf([&] { run(closed->receive()); }), make_error_code(WebSocketError::closedByPeer));
    // Read only after receive() has failed, since that failure is what shows that the peer's close
    // has been processed.
    EXPECT_EQ(closed->peerCloseCode(), std::optional<std::uint16_t>(4003));
}

TEST_F(WebSocketConnectionTest, OverlappingSendsArriveWholeAndInTheOrderTheyWereMade) {
    constexpr int count = 4;
    std::vector<std::string> steps(count, "receive-digest");
    steps.push_back("wait-close");
    WebSocketPeer peer(directory_, secure(steps));
    auto socket = connected(peer);
    // Large enough that each write waits for the peer to read.
    std::vector<Bytes> messages;
    std::vector<runtime::Task<void>> senders;
    for (int i = 0; i < count; ++i) {
        // Each message repeats its own letter, from a to d, so swapped or interleaved writes would
        // change at least one digest.
        messages.emplace_back(300000, static_cast<std::uint8_t>('a' + i));
        // The tasks are spawned in index order on one executor, and that order is the one the
        // peer's digests are compared with.
        senders.push_back(sending(socket, messages.back()));
    }
    for (const auto& sender : senders) EXPECT_EQ(endOf(sender), boost::system::error_code());
    for (int i = 0; i < count; ++i) {
        // The peer counts from 1, so message 0 is matched with the line that begins "digest 1 ".
        auto ordinal = "digest " + std::to_string(i + 1) + " ";
        EXPECT_EQ(peer.awaitLine(ordinal), ordinal + "binary 300000 " + hexEncode(crypto::sha256(messages[i])));
    }
}

TEST_F(WebSocketConnectionTest, TextIsSentAsText) {
    WebSocketPeer peer(directory_, secure({"receive", "wait-close"}));
    auto socket = connected(peer);
    run(socket->sendText("hello"));
    EXPECT_EQ(peer.awaitLine("received"), "received text 5");
}

TEST_F(WebSocketConnectionTest, ClosingWithACodeFailsWaitersAtOnceAndTheFirstCodeIsSent) {
    WebSocketPeer peer(directory_, secure({"wait-close"}));
    auto socket = connected(peer);
    // The task may not have reached receive() when the connection is closed below. The expected
    // code is the same in either case.
    auto receiving = runtime::spawn(thread_.executor(), [socket]() -> asio::awaitable<void> {
        WebSocketMessage message = co_await socket->receive();
    });
    socket->closeWith(1001);
    // The second close must change nothing: the peer reports 1001, not 4002.
    socket->closeWith(4002);
    EXPECT_EQ(endOf(receiving), make_error_code(SocketError::closedLocally));
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1001");
    // The closed state lasts, so a send begun afterwards fails with the same code as the waiter.
    EXPECT_EQ(failureOf([&] { run(socket->sendText("late")); }), make_error_code(SocketError::closedLocally));
}

TEST_F(WebSocketConnectionTest, ClosingWithACodeDuringTheUpgradeCutsTheDialShort) {
    // A server that takes the upgrade request and never answers it.
    asio::io_context serverContext;
    // Port 0 lets the system pick a free port, which is read back from the acceptor for the URL.
    asio::ip::tcp::acceptor acceptor(serverContext, {asio::ip::make_address("127.0.0.1"), 0});
    std::promise<void> requestRead;
    std::thread server([&] {
        asio::ip::tcp::socket accepted = acceptor.accept();
        char request[1024];
        boost::system::error_code ignored;
        accepted.read_some(asio::buffer(request), ignored);
        // Set once bytes of the upgrade request have arrived, which proves that the TCP connection
        // stands and the client is waiting for an answer.
        requestRead.set_value();
        // Holds the connection open without answering until the client hangs up. Returning earlier
        // would close the socket and end the dial for a different reason.
        accepted.read_some(asio::buffer(request), ignored);
    });
    auto socket = connection("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/socket");
    auto connecting = runtime::spawn(thread_.executor(), [socket]() -> asio::awaitable<void> {
        co_await socket->connect();
    });
    // Closing before this point could interrupt the dial at an earlier stage than the upgrade.
    requestRead.get_future().get();
    socket->closeWith(1001);
    EXPECT_EQ(endOf(connecting), make_error_code(SocketError::closedLocally));
    // The server thread ends only because closeWith() dropped the connection. It uses locals of
    // this test by reference, so it must be joined before they go.
    server.join();
}

TEST_F(WebSocketConnectionTest, SendersWaitingBehindAStalledSendWakeWithTheirOwnError) {
    struct Case {
        const char* label;
        bool cancelsTheQueuedTask;
        boost::system::error_code queuedEnd;
    };
    // In both rows the first send stays blocked, so the queued sender has to be woken by the
    // cancellation and not by its turn coming up.
    const Case cases[] = {
        {"the queued sender's task is cancelled", true, runtime::taskCancelledCode()},
        {"the connection is cancelled", false, make_error_code(SocketError::closedLocally)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WebSocketPeer peer(directory_, WebSocketPeer::plain({"stall", "wait-close"}));
        auto socket = connectedPlainly(peer);
        // This message tells that the peer has reached its stall step, after which it stops
        // reading.
        EXPECT_EQ(run(socket->receive()).data, bytesOf("stalled"));
        // More than the socket buffers hold, and the peer reads none of it.
        auto stalled = sending(socket, Bytes(64 << 20, 'x'));
        // Spawned after the 64 MiB send (64 << 20 is 67108864 bytes), so it finds that one still
        // in progress and has to wait behind it.
        auto queued = sending(socket, bytesOf("queued"));
        if (c.cancelsTheQueuedTask) queued.cancel();
        else socket->cancel();
        EXPECT_EQ(endOf(queued), c.queuedEnd);
        // A task cancelled before it reached send() leaves the socket open.
        socket->cancel();
        // The stalled send ends with the connection's error in both rows, even where its neighbour
        // ended with the task's.
        EXPECT_EQ(endOf(stalled), make_error_code(SocketError::closedLocally));
    }
}

TEST_F(WebSocketConnectionTest, TheSocketLeavesFromTheRequiredLocalAddress) {
    WebSocketPeer peer(directory_, secure({"peer", "wait-close"}));
    auto socket = connected(peer, offering(16384, "127.0.0.2"));
    auto local = socket->localEndpoint();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->address().to_string(), "127.0.0.2");
    // Comparing the port as well ties the peer's view to this very socket.
    EXPECT_EQ(peer.awaitLine("peer"), "peer 127.0.0.2 " + std::to_string(local->port()));

    // The first is a valid address of the wrong family for a peer dialled over IPv4, and the
    // second is no address at all. Both must give the same code.
    for (const char* unusable : {"::1", "not-an-address"}) {
        SCOPED_TRACE(unusable);
        EXPECT_EQ(failureOf([&] { connected(peer, offering(16384, unusable)); }),
                  make_error_code(WebSocketError::localAddressUnusable));
    }
}

TEST_F(WebSocketConnectionTest, TheServerIsVerifiedByItsAuthorityAndName) {
    WebSocketPeer peer(directory_, secure({"wait-close"}));
    // This certificate names localhost and 127.0.0.1.
    EXPECT_NO_THROW(run(connection("wss://localhost:" + std::to_string(peer.port()) + "/")->connect()));

    // Another authority's certificate names other.example and 127.0.0.1.
    testing::TemporaryDirectory other;
    ASSERT_TRUE(testing::makeTestAuthority(other, "other.example"));
    testing::ScopedCertificateAuthority trustingOther(other.file("ca.pem"));
    WebSocketPeer misnamed(directory_, WebSocketPeer::Setup{{"wait-close"}, subprotocol,
                                                            std::pair(other.file("server.pem"), other.file("server-key.pem")),
                                                            std::nullopt, false});
    const auto port = std::to_string(misnamed.port());
    // Succeeds under the new authority, so the failure on the next line can only come from the
    // name.
    EXPECT_NO_THROW(run(connection("wss://127.0.0.1:" + port + "/")->connect()));
    EXPECT_TRUE(isTLSFailure(failureOf([&] { run(connection("wss://localhost:" + port + "/")->connect()); })));
    // The first authority is no longer trusted.
    EXPECT_TRUE(isTLSFailure(failureOf([&] { connected(peer); })));
}

TEST_F(WebSocketConnectionTest, AServerWithoutTLS13IsRefused) {
    auto setup = secure({"wait-close"});
    // The certificate, the name and the subprotocol are all acceptable, which leaves the protocol
    // version as the reason for the failure.
    setup.tls12Only = true;
    WebSocketPeer peer(directory_, setup);
    EXPECT_TRUE(isTLSFailure(failureOf([&] { connected(peer); })));
}

TEST_F(WebSocketConnectionTest, ARedirectIsAFailureNotFollowed) {
    // This peer would accept the client, so following the redirect would connect and leave
    // failureOf() with an empty code.
    WebSocketPeer target(directory_, secure({"peer", "wait-close"}));
    auto location = "wss://127.0.0.1:" + std::to_string(target.port()) + "/";
    auto redirectingSetup = secure({"wait-close"});
    redirectingSetup.redirect = location;
    WebSocketPeer redirecting(directory_, redirectingSetup);
    EXPECT_EQ(failureOf([&] { connected(redirecting); }), make_error_code(WebSocketError::notUpgraded));
}

TEST_F(WebSocketConnectionTest, CancellingTheWaitingTaskClosesTheSocket) {
    WebSocketPeer peer(directory_, secure({"peer", "wait-close"}));
    auto socket = connection("wss://127.0.0.1:" + std::to_string(peer.port()) + "/");
    // One task both connects and receives, so cancelling it hits whichever of the two is being
    // awaited.
    auto receiving = runtime::spawn(thread_.executor(), [socket]() -> asio::awaitable<WebSocketMessage> {
        co_await socket->connect();
        WebSocketMessage message = co_await socket->receive();
        co_return message;
    });
    // Connecting or receiving, the task holds the socket when it is cancelled.
    peer.awaitLine("peer");
    receiving.cancel();
    EXPECT_THROW(asio::co_spawn(thread_.executor(), receiving.value(), asio::use_future).get(),
                 runtime::TaskCancelled);
    // 1006 is the code a WebSocket endpoint reports when the connection ended without a close
    // frame, so the cancelled task cut the socket and did not perform the closing handshake.
    EXPECT_EQ(peer.awaitLine("closed"), "closed 1006");
    // Cancelling the task ended the whole connection, not just the pending receive: a new send
    // from outside that task fails too.
    EXPECT_EQ(failureOf([&] { run(socket->send(bytesOf("late"))); }), make_error_code(SocketError::closedLocally));
}

}  // namespace
}  // namespace vantely::net::http
