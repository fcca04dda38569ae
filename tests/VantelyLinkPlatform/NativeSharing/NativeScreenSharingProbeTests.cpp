// The banner probe against loopback peers the test drives itself (blocking
// sockets on free ports) and against a real Xvnc; the qualification checks
// and the digest's hexadecimal form.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/NativeSharing/LinkBetaConfiguration.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using BannerStatus = NativeScreenSharingStatus;
using DiagnosticEvent = AccessDiagnosticEvent;

/// A socket bound to a loopback port without listening: the kernel refuses
/// every connection to that port for as long as it is held.
testing::TestSocket refusingLoopbackSocket() {
    // Port 0 lets the kernel pick a free port, which the caller reads back with localPort().
    testing::TestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = testing::loopbackAddress(0);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind");
    // Ownership goes to the caller, which has to hold the socket until the check has ended. Once
    // it closes, the port is free for another process to listen on.
    return socket;
}

/// The server's end of the probe's connection, accepted from `listener`; its
/// reads give up after 30 s, so a probe that never closes fails the test.
testing::TestSocket acceptBannerProbe(const testing::TestSocket& listener) {
    testing::TestSocket server = testing::acceptOn(listener);
    server.giveUpReadsAfter(std::chrono::seconds(30));
    return server;
}

/// The probe's nativeBanner events, in order.
std::vector<DiagnosticEvent> recordedBannerEvents(const testing::RecordedEvents& recorded) {
    std::vector<DiagnosticEvent> banner;
    for (const auto& event : recorded.events())
        if (event.stage == DiagnosticEvent::Stage::nativeBanner) banner.push_back(event);
    return banner;
}

/// Expects the span begun and finished once, as `outcome` with `failure`.
void expectBannerSpan(const testing::RecordedEvents& recorded, DiagnosticEvent::Outcome outcome,
                      std::optional<DiagnosticEvent::Failure> failure, const std::string& label) {
    auto events = recordedBannerEvents(recorded);
    // ASSERT_EQ in a void helper returns from the helper alone, which keeps the indexing below in
    // range but lets the calling test run on. A test that indexes the events itself has to check
    // their number again.
    ASSERT_EQ(events.size(), 2u) << label << ": " << recorded.summary();
    EXPECT_EQ(events[0].outcome, DiagnosticEvent::Outcome::started) << label;
    EXPECT_EQ(events[1].outcome, outcome) << label;
    EXPECT_EQ(events[1].failure, failure) << label;
    // The shared attempt ties the finish to its own start, so two halves of different spans would
    // not pass as one.
    EXPECT_EQ(events[1].attempt, events[0].attempt) << label;
}

// Runs the probe in two ways. `check` waits for the answer and suits peers that need no script.
// `startCheck` leaves the probe running while the test's thread accepts and sends with blocking
// calls, so the probe has to make progress without that thread.
class NativeScreenSharingProbeTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;

    // The default equals the probe's own time-out, which the qualification test at the end pins to
    // 3.0.
    BannerStatus check(std::uint16_t port, double timeout = 3.0) {
        return loop.run(NativeScreenSharingProbe{.port = port, .timeout = timeout}.check());
    }
    runtime::Task<BannerStatus> startCheck(std::uint16_t port) {
        // Far longer than any test: only the peer or a cancellation ends these.
        return runtime::spawn(loop.executor(), NativeScreenSharingProbe{.port = port, .timeout = 600}.check());
    }
};

// A refusal is the one outcome here reported as notDetected, because it shows that nobody listens
// on the port. Silence, a wrong greeting and a cancellation leave the question open and give
// unverified.
TEST_F(NativeScreenSharingProbeTest, ARefusedConnectionIsNothingDetected) {
    testing::RecordedEvents recorded;
    testing::TestSocket refusing = refusingLoopbackSocket();
    EXPECT_EQ(check(refusing.localPort()), BannerStatus::notDetected);
    expectBannerSpan(recorded, DiagnosticEvent::Outcome::failed, DiagnosticEvent::Failure::transport, "refused");
    auto events = recordedBannerEvents(recorded);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].systemErrorDomain, DiagnosticEvent::SystemDomain::posix);
    EXPECT_EQ(events[1].systemErrorCode, ECONNREFUSED);
}

TEST_F(NativeScreenSharingProbeTest, ASilentListenerIsUnverifiedWhenTheTimeOutPasses) {
    testing::RecordedEvents recorded;
    // Connections complete in the listener's queue: nobody accepts, nobody speaks.
    testing::TestSocket listener = testing::listenOnLoopback();
    // The kernel completes the handshake for a listening socket, so connecting succeeds and the
    // 0.3 s run out while waiting for the banner.
    EXPECT_EQ(check(listener.localPort(), 0.3), BannerStatus::unverified);
    expectBannerSpan(recorded, DiagnosticEvent::Outcome::failed, DiagnosticEvent::Failure::timedOut, "silent");
}

TEST_F(NativeScreenSharingProbeTest, WhatIsNoBannerIsUnverified) {
    struct Case {
        std::string label;
        std::string greeting;
        /// The server hangs up after its greeting.
        bool hangsUp;
        DiagnosticEvent::Failure failure;
    };
    // The first four greetings have the 12 bytes of a real banner and the server stays connected,
    // so they must be turned down by content, without waiting for more. The last two need the end
    // of the stream: after 7 bytes it still counts as a wrong greeting, after 0 bytes as a closed
    // connection.
    const std::vector<Case> cases{
        {"short version fields", "RFB 3.8\n    ", false, DiagnosticEvent::Failure::nativeUnavailable},
        {"lower case", "rfb 003.008\n", false, DiagnosticEvent::Failure::nativeUnavailable},
        {"a letter among the digits", "RFB 003.00a\n", false, DiagnosticEvent::Failure::nativeUnavailable},
        {"no final line feed", "RFB 003.008 ", false, DiagnosticEvent::Failure::nativeUnavailable},
        {"short, then the end", "RFB 003", true, DiagnosticEvent::Failure::nativeUnavailable},
        {"the end at once", "", true, DiagnosticEvent::Failure::closed},
    };
    for (const auto& [label, greeting, hangsUp, failure] : cases) {
        // A fresh recorder for each row, made before the probe starts, so that it sees the start
        // event and the count of two holds row by row.
        testing::RecordedEvents recorded;
        testing::TestSocket listener = testing::listenOnLoopback();
        auto probing = startCheck(listener.localPort());
        testing::TestSocket server = acceptBannerProbe(listener);
        server.sendAll(viewOf(greeting));
        // Shutting down the sending half alone gives the probe its end of stream and leaves the
        // server able to read, which the readsEnd check below needs.
        if (hangsUp) ::shutdown(server.fd(), SHUT_WR);
        EXPECT_EQ(loop.wait(probing), BannerStatus::unverified) << label;
        expectBannerSpan(recorded, DiagnosticEvent::Outcome::failed, failure, label);
        EXPECT_TRUE(server.readsEnd()) << label << ": the probe closed its connection";
    }
}

TEST_F(NativeScreenSharingProbeTest, AValidBannerIsAListenerEvenIfNothingFollows) {
    for (std::string banner : {"RFB 003.008\n", "RFB 003.889\n", "RFB 004.001\n"}) {
        testing::RecordedEvents recorded;
        testing::TestSocket listener = testing::listenOnLoopback();
        auto probing = startCheck(listener.localPort());
        // The server stays connected and sends nothing after the 12 bytes. With a time-out of 600
        // s, the check can finish in reasonable time only by deciding on the banner itself.
        testing::TestSocket server = acceptBannerProbe(listener);
        server.sendAll(viewOf(banner));
        EXPECT_EQ(loop.wait(probing), BannerStatus::listenerDetected) << banner;
        expectBannerSpan(recorded, DiagnosticEvent::Outcome::succeeded, std::nullopt, banner);
        EXPECT_TRUE(server.readsEnd()) << banner << ": nothing is answered and the connection is closed";
    }
}

TEST_F(NativeScreenSharingProbeTest, ACancelledCheckIsUnverifiedAtOnceAndClosesItsConnection) {
    testing::RecordedEvents recorded;
    testing::TestSocket listener = testing::listenOnLoopback();
    auto probing = startCheck(listener.localPort());
    testing::TestSocket server = acceptBannerProbe(listener);
    // Accepting first ensures there is a connection to close. The server has sent nothing, so the
    // check cannot have ended by itself before the cancellation.
    probing.cancel();
    EXPECT_EQ(loop.wait(probing), BannerStatus::unverified);
    expectBannerSpan(recorded, DiagnosticEvent::Outcome::cancelled, DiagnosticEvent::Failure::closed,
                     "cancelled while reading");
    EXPECT_TRUE(server.readsEnd());
}

TEST_F(NativeScreenSharingProbeTest, ACheckFromAnAlreadyCancelledTaskConnectsNowhere) {
    testing::RecordedEvents recorded;
    testing::TestSocket listener = testing::listenOnLoopback();
    const std::uint16_t port = listener.localPort();
    auto cancelledCheck = [port]() -> awaitable<BannerStatus> {
        // The task cancels its own token before the check is created, so the check meets the
        // cancellation at its start and not halfway through, as in the test above.
        auto token = co_await runtime::currentCancellation();
        token.cancel();
        auto checking = NativeScreenSharingProbe{.port = port, .timeout = 600}.check();
        co_return co_await std::move(checking);
    };
    auto probing = runtime::spawn(loop.executor(), cancelledCheck);
    // The check answers; the task, cancelled, may still end as cancelled at its own next step.
    try {
        EXPECT_EQ(loop.wait(probing), BannerStatus::unverified);
    } catch (...) {
        // Any exception other than the task's cancellation fails the test here.
        EXPECT_TRUE(runtime::isTaskCancellation(std::current_exception()));
    }
    expectBannerSpan(recorded, DiagnosticEvent::Outcome::cancelled, DiagnosticEvent::Failure::closed,
                     "cancelled before");
    // A listening socket polls readable when a connection waits in its queue. The check has
    // already ended, so a poll that does not wait is enough: 0 means nothing arrived.
    pollfd incoming{listener.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&incoming, 1, 0), 0) << "no connection was made";
}

TEST_F(NativeScreenSharingProbeTest, FindsARealVNCServer) {
    testing::RecordedEvents recorded;
    testing::TestXvnc xvnc;
    testing::XvncOptions options;
    options.port = testing::unusedLoopbackPort();
    // A server that cannot be started here skips the test with its reason, so a machine without
    // Xvnc does not report a probe failure.
    if (auto reason = xvnc.start(options)) GTEST_SKIP() << *reason;
    const std::uint16_t port = options.port;
    EXPECT_EQ(check(port), BannerStatus::listenerDetected);
    expectBannerSpan(recorded, DiagnosticEvent::Outcome::succeeded, std::nullopt, "Xvnc");
}

TEST(NativeScreenSharingQualification, TheFrontIsTheQualifiedServerWithoutTheEnhancedProfile) {
    EXPECT_TRUE(NativeScreenSharingProbe::isBinaryQualified());
    // Compared with the configuration and not with a fixed value, so the test holds whether the
    // beta is enabled or not.
    EXPECT_EQ(NativeScreenSharingProbe::guestSharingQualified(), LinkBetaConfiguration::isEnabled());
    EXPECT_FALSE(NativeScreenSharingProbe::enhancedGuestQualified());
    EXPECT_EQ(NativeScreenSharingProbe{}.port, 5900);
    EXPECT_EQ(NativeScreenSharingProbe{}.timeout, 3.0);
}

TEST(NativeScreenSharingQualification, DigestBytesAreTwoLowercaseHexDigitsEach) {
    crypto::Digest digest{};
    const Bytes hash = crypto::sha256(viewOf("abc"));
    // The copy below writes as many bytes as the hash has into a fixed-size digest, so the sizes
    // must agree before it runs.
    ASSERT_EQ(hash.size(), digest.size());
    std::copy(hash.begin(), hash.end(), digest.begin());
    const auto components = hexComponents(digest);
    ASSERT_EQ(components.size(), 32u);
    std::string joined;
    for (const auto& component : components) {
        EXPECT_EQ(component.size(), 2u);
        joined += component;
    }
    // FIPS 180-4's example: SHA-256 of "abc".
    EXPECT_EQ(joined, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The digest starts ba 78 16 bf 8f 01, so index 5 is the first byte below 0x10. Printed
    // without padding it would be "1", and the joined text would lose a digit.
    EXPECT_EQ(components[5], "01") << "a leading zero is kept";

    // Byte 0 stays zero from the initialisation. Together the three values cover a zero byte, the
    // largest byte and a letter behind a leading zero.
    crypto::Digest edges{};
    edges[1] = 0xff;
    edges[2] = 0x0a;
    const auto edgeComponents = hexComponents(edges);
    EXPECT_EQ(edgeComponents[0], "00");
    EXPECT_EQ(edgeComponents[1], "ff");
    EXPECT_EQ(edgeComponents[2], "0a");
}

}  // namespace
}  // namespace vantely
