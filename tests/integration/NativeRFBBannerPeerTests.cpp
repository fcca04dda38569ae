/*
 * Reads the first bytes a loopback peer sends and checks whether they form an RFB banner, against
 * a real Xvnc and against scripted peers that are no VNC server. Both tests wrap the connection in
 * a gateway stream and ask for exactly one banner's length. A greeting that is long enough is
 * judged by isValid, while a shorter one ends in a GatewayFailure before there is anything to
 * judge.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Net/TCPConnection.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TCPGatewayStream.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::asio::ip::tcp;
using runtime::testing::TestLoop;
using testing::unusedLoopbackPort;
using testing::gatewayStreamOver;
using testing::XvncServer;

awaitable<std::shared_ptr<net::TCPConnection>> connectToLoopback(std::uint16_t port) {
    auto executor = co_await runtime::asio::this_coro::executor;
    co_return co_await net::TCPConnection::connect(executor, tcp::endpoint(runtime::asio::ip::address_v4::loopback(), port));
}

TEST(NativeRFBBannerPeer, ReadsTheBannerOfARealVNCServer) {
    testing::TemporaryDirectory directory;
    const std::uint16_t port = unusedLoopbackPort();
    std::optional<XvncServer> server;
    if (auto reason = testing::startXvnc(server, port, directory)) GTEST_SKIP() << *reason;

    TestLoop loop;
    auto connection = loop.run(connectToLoopback(port));
    auto stream = gatewayStreamOver(connection);
    Bytes banner = loop.run(stream.receiveExactly(NativeRFBBanner::length));
    EXPECT_TRUE(NativeRFBBanner::isValid(banner)) << textOf(banner);
    // Only the major version is fixed, so a server announcing 003.003 passes as well as one
    // announcing 003.008.
    EXPECT_EQ(textOf(banner).substr(0, 8), "RFB 003.");
    // The viewer's answer goes through an unrestricted permit on this side.
    loop.run(stream.sendChunk(banner, GatewayWritePermit::unrestricted()));
    stream.close();
}

/// A loopback peer that greets every connection with `greeting` and hangs up.
awaitable<void> greetOnce(net::TCPLoopbackListener& listener, Bytes greeting) {
    auto connection = co_await listener.accept();
    co_await connection->send(std::move(greeting));
    // Ends the stream after the greeting, so a reader still waiting for more bytes gets an end
    // instead of hanging.
    co_await connection->finishWrites();
    connection->close();
}

TEST(NativeRFBBannerPeer, RefusesAPeerThatIsNoVNCServer) {
    TestLoop loop;
    struct Case {
        std::string greeting;
        // Empty when the read succeeds and isValid has to refuse the bytes. "RFB 0" has only five
        // bytes, so there the read itself must fail.
        std::optional<GatewayError> failure;
    };
    for (const auto& [greeting, failure] : {Case{"SSH-2.0-OpenSSH_9.2p1\r\n", std::nullopt},
                                            Case{"HTTP/1.1 400 Bad Request\r\n", std::nullopt},
                                            Case{"RFB 0", GatewayError::closed}}) {
        net::TCPLoopbackListener listener(loop.executor());
        auto peer = runtime::spawn(loop.executor(), greetOnce(listener, bytesOf(greeting)));
        auto stream = gatewayStreamOver(loop.run(connectToLoopback(listener.port())));
        try {
            Bytes banner = loop.run(stream.receiveExactly(NativeRFBBanner::length));
            EXPECT_FALSE(failure) << greeting;
            EXPECT_FALSE(NativeRFBBanner::isValid(banner)) << greeting;
        } catch (const GatewayFailure& error) {
            // An unexpected failure is caught here too, because no error code equals an empty
            // optional.
            EXPECT_EQ(error.code(), failure) << greeting;
        }
        // The greeting coroutine holds a reference to the listener, so it has to finish before
        // this iteration destroys it.
        loop.wait(peer);
        stream.close();
    }
}

}  // namespace
}  // namespace vantely
