/*
 * Checks the connection that carries a relay session to a listener on this machine: certain ports
 * are refused in the constructor, and an accepted one is connected by start(), then used through
 * stream().
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/OpenDescriptors.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "VantelyAccessClient/Relay/RelayLoopbackConnection.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using testing::TestSocket;

TEST(RelayLoopbackConnection, RefusesTheMachinesOwnServicesBeforeOpeningASocket) {
    for (std::uint16_t port : {0, 3283, 5900}) {
        // Counted afresh for each port, so a descriptor left behind by one refused constructor
        // fails that port's round.
        std::size_t before = testing::openSocketCount();
        EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { RelayLoopbackConnection connection(port); }),
                  PairingError::unauthorized)
            << "port " << port;
        EXPECT_EQ(testing::openSocketCount(), before) << "port " << port;
    }
}

TEST(RelayLoopbackConnection, ItsStreamCarriesTheSessionToTheLocalListener) {
    TestLoop loop{2};
    TestSocket server = testing::listenOnLoopback();
    LoopbackChannelOptions options;
    options.executor = loop.executor();
    RelayLoopbackConnection connection(server.localPort(), options);
    EXPECT_FALSE(connection.localPort());
    // The kernel completes the connect from the server's backlog, so start() can end before accept
    // is called.
    loop.run(connection.start());
    TestSocket peer = testing::acceptOn(server);
    EXPECT_TRUE(connection.localPort());

    OpaqueRelayStream stream = connection.stream();
    loop.run(stream.send(bytesOf("relayed")));
    EXPECT_EQ(peer.receiveExactly(7), bytesOf("relayed"));
    loop.run(stream.finishWrites());
    peer.sendAll(bytesOf("reply"));
    EXPECT_EQ(loop.run(stream.receive()), bytesOf("reply")) << "finishing writes left the socket as it was";

    // Closing the stream is enough to end the connection: the peer reads the end and the local
    // port is empty again, as it was before start().
    stream.close();
    EXPECT_TRUE(peer.readsEnd());
    EXPECT_FALSE(connection.localPort());
}

}  // namespace
}  // namespace vantely
