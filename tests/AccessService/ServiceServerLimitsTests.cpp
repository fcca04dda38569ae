/*
 * Checks how long the server lets a slow or silent peer keep its connection, using a virtual clock
 * so that no limit has to pass in real time. Each test gives the harness its clock, connects a raw
 * peer, waits until the clock's next deadline is the expected one, and only then moves the time
 * on. That order matters: time advanced before the server has set its timer would not count
 * towards the limit.
 */
#include <gtest/gtest.h>

#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/AccessService/ServiceServerHarness.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

/// Waits until the server sleeps towards `deadline` on the virtual clock.
bool serverAwaits(const runtime::VirtualClock& clock, runtime::ContinuousInstant deadline) {
    return serverEventually([&] { return clock.nextDeadline() == deadline; });
}

struct SlowPeerCase {
    const char* label;
    bool tls;
    std::string sent;
    std::chrono::seconds limit;
};

TEST(ServiceServerLimits, ClosesConnectionsThatOutstayTheirTimeOnTheInjectedClock) {
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n";
    const std::vector<SlowPeerCase> cases{
        {"an idle connection that never sends", false, "", 30s},
        {"a request head that never ends", false, "POST /echo HTTP/1.1\r\nHost: x\r\n", 15s},
        {"a body shorter than announced", false, head + "12345", 15s},
        {"a TLS handshake that never starts", true, "", 15s},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        runtime::VirtualClock clock;
        EchoRoutes echo;
        ServerHarnessSetup setup;
        setup.tls = test.tls;
        setup.clock = clock.clock();
        ServiceServerHarness server(echo.routes(), setup);
        RawServerConnection peer(server.port());
        peer.send(test.sent);
        // The deadline must match to the tick, so a wrong limit fails here instead of being hidden
        // by a large enough advance.
        ASSERT_TRUE(serverAwaits(clock, clock.now() + test.limit));
        clock.advance(test.limit);
        EXPECT_EQ(peer.receiveUntilClosed(), "");
    }
}

TEST(ServiceServerLimits, KeepsAnIdleConnectionUntilItsTimeIsUp) {
    runtime::VirtualClock clock;
    EchoRoutes echo;
    ServerHarnessSetup setup = ServerHarnessSetup::plain();
    setup.clock = clock.clock();
    ServiceServerHarness server(echo.routes(), setup);
    RawServerConnection peer(server.port());
    ASSERT_TRUE(serverAwaits(clock, clock.now() + 30s));
    // One second short of the limit, the connection must still take a request.
    clock.advance(29s);
    peer.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
    std::string expected = "HTTP/1.1 200 OK\r\n";
    EXPECT_EQ(peer.receive(expected.size()), expected);
    // Answered, the connection waits for its next request for the whole idle time again.
    ASSERT_TRUE(serverAwaits(clock, clock.now() + 30s));
    clock.advance(30s);
    // The status line was read above, so this sees only the remaining headers and the body.
    EXPECT_NE(peer.receiveUntilClosed().find("\r\n\r\nok"), std::string::npos);
}

}  // namespace
}  // namespace vantely::testing
