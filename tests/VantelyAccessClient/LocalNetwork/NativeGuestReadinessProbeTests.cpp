// The readiness probe against a scripted Screen Sharing server: the far end
// of a loopback TCP connection, its bytes written by the test, its deadline
// on the virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "VantelyAccessClient/LocalNetwork/NativeGuestProfile.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using Probe = NativeGuestReadinessProbe;

// The server's bytes are written before the probe runs and wait in the connection, so most tests
// need no second task. Afterwards a test looks at the result, at what the probe wrote, and at how
// often the connection was started.
class NativeGuestReadinessProbeTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    VirtualHostAccessClock clocks{1'700'000'000.0};
    testing::LoopbackTCPPair connection = loop.run(testing::LoopbackTCPPair::open());
    // Shared with the start callback, which holds its own reference to the counter and so does not
    // depend on the fixture.
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
    testing::RecordedEvents recorded;

    void TearDown() override { connection.close(); }

    // Wraps the near end of the current connection, so a table has to replace the connection
    // before calling this.
    PreparedNativeScreenSharing prepared() {
        return {testing::gatewayStreamOver(connection.near), [starts = starts] { ++*starts; }};
    }
    /// What the server says, written before the probe reads it.
    void serverSays(const Bytes& bytes) { loop.run(connection.far->send(bytes)); }
    void serverSays(std::string_view text) { serverSays(bytesOf(text)); }
    /// Everything the probe wrote, up to its close.
    Bytes written() {
        // The loop ends only when the stream does, so a result also shows that the probe closed
        // its end. Bytes that a test has already read from the far end are not included.
        Bytes all;
        while (auto chunk = loop.run(connection.far->receive(65536))) append(all, *chunk);
        return all;
    }
    // Takes the awaitable by value and moves it into the run, since it can be awaited only once.
    std::string failure(awaitable<bool> probing) {
        return testing::failureOf([&] { loop.run(std::move(probing)); });
    }
};

TEST_F(NativeGuestReadinessProbeTest, TheVersionReplyFollowsTheBannerAndTheQualification) {
    struct Case {
        std::string banner;
        bool enhancedQualified;
        std::string reply;
    };
    for (const auto& [banner, qualified, reply] : {Case{"RFB 003.889\n", true, "RFB 003.889\n"},
                                                   Case{"RFB 003.889\n", false, "RFB 003.008\n"},
                                                   Case{"RFB 003.888\n", true, "RFB 003.889\n"},
                                                   Case{"RFB 003.888\n", false, "RFB 003.008\n"},
                                                   Case{"RFB 003.008\n", true, "RFB 003.008\n"},
                                                   Case{"RFB 003.007\n", true, "RFB 003.008\n"}}) {
        connection = loop.run(testing::LoopbackTCPPair::open());
        serverSays(banner);
        // A count of 2, then types 2 and 32. Type 32 (0x20) is guest consent, so the probe answers
        // true in each row and only the version reply varies.
        serverSays(Bytes{2, 2, 32});
        EXPECT_TRUE(loop.run(Probe::guestConsentOffered(prepared(), clocks.clock(), qualified))) << banner;
        EXPECT_EQ(textOf(written()), reply) << banner << qualified;
        // Holds the shared profile rules to the same reply, so the probe and NativeGuestProfiles
        // cannot drift apart.
        EXPECT_EQ(NativeGuestProfiles::clientVersion(NativeGuestProfiles::negotiated(bytesOf(banner), qualified)),
                  bytesOf(reply));
    }
    // One start for each of the six rows: the probe starts its prepared connection exactly once.
    EXPECT_EQ(*starts, 6);
}

TEST_F(NativeGuestReadinessProbeTest, ABannerOfAnotherMajorVersionOrMalformedIsRefusedUnanswered) {
    // Each of these is 12 bytes long, the length of a version line, so the refusal comes from the
    // content and not from a short read. The third has a space where the newline belongs.
    for (std::string banner : {"RFB 004.001\n", "RFB 003.0a8\n", "RFB 003.008 ", "SSH-2.0-Open"}) {
        connection = loop.run(testing::LoopbackTCPPair::open());
        serverSays(banner);
        EXPECT_EQ(failure(Probe::guestConsentOffered(prepared(), clocks.clock(), true)),
                  "GatewayError.nativeUnavailable")
            << banner;
        EXPECT_TRUE(written().empty()) << banner;
    }
    EXPECT_EQ(recorded.summary(), "") << "no security offer was read";
}

TEST_F(NativeGuestReadinessProbeTest, TheAnswerIsWhetherTheListHoldsGuestConsent) {
    struct Case {
        Bytes offer;
        bool offered;
    };
    // The first byte counts the types after it. In the last row type 32 appears twice, and the
    // repetition changes nothing.
    for (const auto& [offer, offered] : {Case{{4, 30, 33, 36, 35}, false}, Case{{2, 2, 32}, true},
                                         Case{{3, 32, 32, 1}, true}}) {
        connection = loop.run(testing::LoopbackTCPPair::open());
        serverSays("RFB 003.008\n");
        serverSays(offer);
        EXPECT_EQ(loop.run(Probe::guestConsentOffered(prepared(), clocks.clock(), false)), offered);
        // The probe closes the stream when it is done, so the second question needs a new
        // connection with the same script. A missing type is a plain false for the first call and
        // an error for this one.
        connection = loop.run(testing::LoopbackTCPPair::open());
        serverSays("RFB 003.008\n");
        serverSays(offer);
        std::string required = testing::failureOf([&] { loop.run(Probe::requireGuestConsent(prepared(), clocks.clock(), false)); });
        EXPECT_EQ(required, offered ? "none" : "GatewayError.nativeUnavailable");
    }
}

TEST_F(NativeGuestReadinessProbeTest, AnEmptyTypeListIsRefusedAndEndsTheSpanFailed) {
    serverSays("RFB 003.008\n");
    // A count of zero with no types after it. It is an error, unlike a filled list without type
    // 32, which gives false.
    serverSays(Bytes{0});
    EXPECT_EQ(failure(Probe::guestConsentOffered(prepared(), clocks.clock(), false)), "GatewayError.nativeUnavailable");
    // The span starts before the list is judged, so a refused list still leaves a matching end.
    // The summary puts a space after each event, including the last.
    EXPECT_EQ(recorded.summary(), "nativeSecurityOffer/started nativeSecurityOffer/failed ");
}

TEST_F(NativeGuestReadinessProbeTest, AServerThatFallsSilentAfterItsBannerTimesOutAfterEightSeconds) {
    serverSays("RFB 003.008\n");
    auto probing = runtime::spawn(loop.executor(), Probe::guestConsentOffered(prepared(), clocks.clock(), false));
    // Reading the reply first proves that the probe is past the banner, so the silence falls on
    // the security offer. It also takes these 12 bytes out of what written() returns below.
    EXPECT_EQ(textOf(loop.run(testing::gatewayStreamOver(connection.far).receiveExactly(12))), "RFB 003.008\n");
    runtime::testing::waitUntil([&] { return clocks.continuous().sleeperCount() == 1; }, "the probe's deadline");
    // One millisecond short of the limit: 7999 ms must leave the probe running, and 8000 ms must
    // end it.
    clocks.advance(7999ms);
    EXPECT_FALSE(probing.isFinished());
    clocks.advance(1ms);
    EXPECT_EQ(testing::failureOf([&] { loop.wait(probing); }), "GatewayError.handshakeTimedOut");
    EXPECT_TRUE(written().empty()) << "the stream was closed";
}

TEST_F(NativeGuestReadinessProbeTest, ACancelledCallerNeverStartsTheConnectionAndStillClosesIt) {
    auto cancelledProbe = [&]() -> awaitable<bool> {
        auto token = co_await runtime::currentCancellation();
        // The task cancels itself before it creates the probe, so the cancellation is certain to
        // come first and no timing between two tasks is involved.
        token.cancel();
        auto probing = Probe::guestConsentOffered(prepared(), clocks.clock(), false);
        co_return co_await std::move(probing);
    };
    auto task = runtime::spawn(loop.executor(), cancelledProbe);
    EXPECT_TRUE(runtime::testing::endsAborted(loop, task));
    EXPECT_EQ(*starts, 0);
    EXPECT_TRUE(written().empty()) << "the stream was closed without a byte";
}

}  // namespace
}  // namespace vantely
