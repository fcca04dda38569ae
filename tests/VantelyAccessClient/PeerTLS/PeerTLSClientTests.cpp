/*
 * Exercises PeerTLSClient with closures in place of its endpoint lookup, its TLS parameters and
 * its close notification. ClientUnderTest wires two Probes and a close counter into one client; a
 * test chooses what the closures do, runs connect() or a stream operation on a TestLoop, and
 * compares the error's text and the counters. The counter shows that a failing closure, a past
 * deadline, a cancellation or the release of the client runs the close closure once. The Probes
 * show which closures were asked and whether a coroutine of theirs is still alive.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerChannelTesting.hpp"

// The client's rules that hold before any connection exists. Its life with a
// real connection is exercised end to end in PeerTLSRoutesEndToEndTests.cpp.

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::endsAborted;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::failureOf;

/// A closure of the client under test: counts its calls and does `body`.
struct Probe {
    // Atomic because a test polls it while a spawned connect() may still be calling the closures.
    std::atomic<int> calls{0};
    /// Alive while a call's coroutine is.
    std::shared_ptr<int> frames = std::make_shared<int>(0);
};

// The probe is held by reference and the body by value, so the Probe has to outlive the provider.
// A lambda coroutine reads its captures through the closure object, which must therefore stay
// alive until the coroutine ends.
PeerTLSClient::EndpointProvider endpointDoing(Probe& probe, std::function<awaitable<void>()> body) {
    return [&probe, body]() -> awaitable<net::TransportEndpoint> {
        // The copy sits in the coroutine frame: the use count is 1 at rest and 2 while a call is
        // suspended, and drops again when the frame goes, be it by return, exception or
        // cancellation.
        auto frame = probe.frames;
        ++probe.calls;
        co_await body();
        co_return net::HostPortEndpoint{"127.0.0.1", 9};
    };
}

// Counts like endpointDoing. The bodies passed in these tests wait or throw, so the null
// parameters are not handed to a client.
PeerTLSClient::ParametersProvider parametersDoing(Probe& probe, std::function<awaitable<void>()> body) {
    return [&probe, body]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
        auto frame = probe.frames;
        ++probe.calls;
        co_await body();
        co_return nullptr;
    };
}

// The Completion is local and nothing else can resume it, so the wait ends only when the awaiting
// coroutine is cancelled or destroyed.
awaitable<void> waitForever() {
    runtime::Completion<> never;
    co_await never.wait();
}

// The unreachable co_return makes this a coroutine, so the exception appears when it is awaited
// and not at the call.
awaitable<void> failUnavailable() {
    throw PeerTLSFailure(PeerTLSError::unavailable);
    co_return;
}

// Probes and counter are declared before the client, so they are built first and destroyed last:
// the client's closures point at them, and releasing the client still increments closes.
struct ClientUnderTest {
    Probe endpoint, parameters;
    std::atomic<int> closes{0};
    std::shared_ptr<PeerTLSClient> client;

    ClientUnderTest(std::function<awaitable<void>()> endpointBody, std::function<awaitable<void>()> parametersBody)
        : client(PeerTLSClient::create(endpointDoing(endpoint, std::move(endpointBody)), "vantely-link-user/1",
                                       [this] { ++closes; }, [](const net::TransportPath&) { return true; },
                                       parametersDoing(parameters, std::move(parametersBody)))) {}
    ClientUnderTest() : ClientUnderTest(waitForever, waitForever) {}

    // Closed means three things together: a receive fails with the closed error, and neither a
    // path nor a buffer snapshot is left.
    bool isClosed(TestLoop& loop) const {
        auto connected = client;
        return failureOf([&] { loop.run(connected->receive(1)); }) == "PeerTLSError.closed" &&
               !client->connectionPath() && !client->transportSnapshot();
    }
};

TEST(PeerTLSClient, RefusesEveryStreamOperationWithoutAConnection) {
    TestLoop loop;
    for (bool shutDown : {false, true}) {
        ClientUnderTest subject;
        if (shutDown) subject.client->shutdown();
        auto stream = subject.client->stream();
        // Without a connection the limits are not even looked at.
        for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(65537)})
            EXPECT_EQ(failureOf([&] { loop.run(stream.receive(length)); }), "PeerTLSError.closed") << length;
        for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(65537)})
            EXPECT_EQ(failureOf([&] { loop.run(stream.send(Bytes(size, 1), GatewayWritePermit::unrestricted())); }),
                      "PeerTLSError.closed")
                << size;
        EXPECT_FALSE(stream.connectionPath());
        EXPECT_FALSE(stream.transportSnapshot());
        // A refused operation does not shut the client down: the count stays 0 on the pass without
        // shutdown().
        EXPECT_EQ(subject.closes, shutDown ? 1 : 0);
    }
}

TEST(PeerTLSClient, ADeadlineWithoutAConnectionShutsTheClientDownOnce) {
    TestLoop loop;
    ClientUnderTest subject;
    auto stream = subject.client->stream();
    // A deadline of now has already passed, so the shutdown happens inside this call and can be
    // checked without running the loop.
    stream.setAuthorizationDeadline(runtime::ContinuousClock::now());
    EXPECT_EQ(subject.closes, 1);
    stream.close();
    subject.client->shutdown();
    subject.client->setAuthorizationDeadline(runtime::ContinuousClock::now());
    EXPECT_EQ(subject.closes, 1);
    EXPECT_EQ(failureOf([&] { loop.run(subject.client->connect()); }), "PeerTLSError.closed");
    EXPECT_EQ(subject.endpoint.calls + subject.parameters.calls, 0);
    EXPECT_EQ(subject.closes, 1);
}

TEST(PeerTLSClient, ConnectAfterShutdownFailsWithoutAskingAnything) {
    TestLoop loop;
    ClientUnderTest subject;
    subject.client->close();
    EXPECT_EQ(failureOf([&] { loop.run(subject.client->connect()); }), "PeerTLSError.closed");
    EXPECT_EQ(subject.endpoint.calls + subject.parameters.calls, 0);
    EXPECT_EQ(subject.closes, 1);
}

TEST(PeerTLSClient, AFailingClosureEndsTheOtherAndShutsTheClientDown) {
    TestLoop loop;
    for (bool endpointFails : {true, false}) {
        ClientUnderTest subject(endpointFails ? failUnavailable : waitForever,
                                endpointFails ? waitForever : failUnavailable);
        EXPECT_EQ(failureOf([&] { loop.run(subject.client->connect()); }), "PeerTLSError.unavailable");
        EXPECT_EQ((endpointFails ? subject.endpoint : subject.parameters).calls, 1);
        // Each probe holds one reference itself, so 1 + 1 = 2 means no call's frame is left; 3
        // would mean the waiting closure was still suspended.
        EXPECT_EQ(subject.endpoint.frames.use_count() + subject.parameters.frames.use_count(), 2)
            << "the closure still waiting has ended with connect()";
        EXPECT_EQ(subject.closes, 1);
        EXPECT_TRUE(subject.isClosed(loop));
        // Whether the other closure was asked before the failure is left open, so the sum is
        // remembered instead of expecting 2.
        int asked = subject.endpoint.calls + subject.parameters.calls;
        EXPECT_EQ(failureOf([&] { loop.run(subject.client->connect()); }), "PeerTLSError.closed");
        EXPECT_EQ(subject.endpoint.calls + subject.parameters.calls, asked);
        EXPECT_EQ(subject.closes, 1);
    }
}

TEST(PeerTLSClient, AsksForTheEndpointAndTheParametersAtOnce) {
    TestLoop loop;
    // Both bodies capture this by value; the test relies on the copies sharing one state.
    runtime::Completion<> parametersAsked;
    // The endpoint answers only once the parameters were asked for: asking
    // one after the other would never get there.
    ClientUnderTest subject(
        [parametersAsked]() -> awaitable<void> {
            co_await parametersAsked.wait();
            throw PeerTLSFailure(PeerTLSError::timedOut);
        },
        [parametersAsked]() -> awaitable<void> {
            parametersAsked.resume();
            co_await waitForever();
        });
    EXPECT_EQ(failureOf([&] { loop.run(subject.client->connect()); }), "PeerTLSError.timedOut");
    EXPECT_EQ(subject.closes, 1);
}

TEST(PeerTLSClient, CancellingConnectShutsTheClientDownOnce) {
    TestLoop loop;
    ClientUnderTest subject;
    auto client = subject.client;
    auto connecting = runtime::spawn(loop.executor(), [client] { return client->connect(); });
    // Cancelling earlier could end connect() before it had asked, and the frame check below would
    // then prove nothing.
    waitUntil([&] { return subject.endpoint.calls == 1 && subject.parameters.calls == 1; }, "closures asked");
    connecting.cancel();
    EXPECT_TRUE(endsAborted(loop, connecting));
    EXPECT_EQ(subject.closes, 1);
    EXPECT_TRUE(subject.isClosed(loop));
    EXPECT_EQ(subject.endpoint.frames.use_count() + subject.parameters.frames.use_count(), 2);
}

TEST(PeerTLSClient, ReleasingTheClientShutsItDown) {
    ClientUnderTest subject;
    // Drops the test's only reference; the close closure has run by the time reset() returns.
    subject.client.reset();
    EXPECT_EQ(subject.closes, 1);
}

TEST(PeerTLSClient, TheConvenienceFormDialsItsFixedEndpoint) {
    TestLoop loop;
    Probe parameters;
    // This form takes the endpoint itself and no close or path closure. The failing parameters end
    // connect() with their own error.
    auto client = PeerTLSClient::create(net::HostPortEndpoint{"127.0.0.1", 9}, "vantely-link-user/1",
                                        parametersDoing(parameters, failUnavailable));
    EXPECT_EQ(failureOf([&] { loop.run(client->connect()); }), "PeerTLSError.unavailable");
    EXPECT_EQ(parameters.calls, 1);
}

}  // namespace
}  // namespace vantely
