/*
 * Checks how long a client waits before connecting again, and which failures are worth another
 * attempt. The delay comes from an attempt counter that nextReconnectDelay itself advances,
 * multiplied by a jitter that the caller supplies; one test runs that schedule in a coroutine on a
 * virtual clock. The two retry decisions take an exception pointer and are driven by tables of
 * RetryCase. shouldRetryConnection and shouldRetryServiceConnection disagree on some of the same
 * errors, so a change to one table must not simply be copied to the other.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <netdb.h>
#include <system_error>

#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Net/HTTP/HTTPError.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Transport/ReconnectBackoff.hpp"
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/ErrorOf.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using testing::errorOf;

// One row of the schedule: the counter and jitter passed in, the delay expected in seconds, and
// the value the counter must hold after the call.
struct DelayCase {
    std::int64_t attempt;
    double jitter;
    double seconds;
    std::int64_t nextAttempt;
};

class ReconnectDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(ReconnectDelay, FollowsTheBackoffTable) {
    // The binding copies the parameter, which gives attempt a changeable variable of its own.
    // nextReconnectDelay advances it in place, so the last check compares the counter after the
    // call, not the one passed in.
    auto [attempt, jitter, seconds, nextAttempt] = GetParam();
    auto delay = nextReconnectDelay(attempt, jitter);
    EXPECT_NEAR(Seconds(delay).count(), seconds, 1e-9);
    EXPECT_EQ(attempt, nextAttempt);
}

// The base doubles from 1 second and is capped at 30, then multiplied by the jitter, then capped
// again. Attempt 5 with jitter 0.5 gives 15, not 16, because 32 is cut to 30 first; with 1.4 the
// product 42 is cut back to 30. Jitter is held to 0.5 up to 1.5, so 0.2 acts as 0.5 and 7 as 1.5,
// while NaN and negative infinity fall to 0.5. The counter stops at 5, and even the largest 64-bit
// value neither overflows nor leaves the 30 second delay.
INSTANTIATE_TEST_SUITE_P(
    Table, ReconnectDelay,
    ::testing::Values(DelayCase{0, 1.0, 1, 1}, DelayCase{1, 1.0, 2, 2}, DelayCase{2, 1.0, 4, 3},
                      DelayCase{3, 1.0, 8, 4}, DelayCase{4, 1.0, 16, 5}, DelayCase{4, 1.5, 24, 5},
                      DelayCase{4, 0.5, 8, 5}, DelayCase{5, 1.0, 30, 5}, DelayCase{5, 1.4, 30, 5},
                      DelayCase{5, 0.5, 15, 5}, DelayCase{0, 0.2, 0.5, 1}, DelayCase{0, 7, 1.5, 1},
                      DelayCase{0, std::numeric_limits<double>::quiet_NaN(), 0.5, 1},
                      DelayCase{0, -std::numeric_limits<double>::infinity(), 0.5, 1},
                      DelayCase{2, 1.25, 5, 3}, DelayCase{9, 1.0, 30, 5},
                      DelayCase{std::numeric_limits<std::int64_t>::max(), 1.0, 30, 5}));

TEST(ReconnectJitter, StaysWithinHalfToOneAndAHalf) {
    // Both start outside the allowed range, so the first draw replaces them. For uniform draws the
    // chance that none of 10000 falls below 0.6 is 0.9 to the power 10000, which is practically
    // zero.
    double smallest = 2;
    double largest = 0;
    for (int i = 0; i < 10000; ++i) {
        double jitter = drawReconnectJitter();
        ASSERT_GE(jitter, 0.5);
        ASSERT_LE(jitter, 1.5);
        smallest = std::min(smallest, jitter);
        largest = std::max(largest, jitter);
    }
    // Not a timing assertion: 10000 uniform draws all within 0.1 of the middle
    // would be a broken generator.
    EXPECT_LT(smallest, 0.6);
    EXPECT_GT(largest, 1.4);
}

// Plays both sides: the coroutine sleeps on the virtual clock while the test thread reads each
// deadline and moves the time there. No real seconds pass, and with the jitter fixed at 1.0 the
// waits can be compared exactly.
TEST(ReconnectBackoff, ALoopWaitsTheScheduleOnItsClock) {
    runtime::testing::TestLoop loop;
    runtime::VirtualClock virtualClock;
    auto clock = virtualClock.clock();
    auto task = runtime::spawn(loop.executor(), [clock]() -> runtime::asio::awaitable<void> {
        // Lives in the coroutine frame and so survives each sleep. Resetting it inside the loop
        // would make every wait 1 second.
        std::int64_t attempt = 0;
        for (int failures = 0; failures < 7; ++failures) co_await clock.sleep(nextReconnectDelay(attempt, 1.0));
    });
    std::vector<runtime::Clock::duration> waits;
    for (int i = 0; i < 7; ++i) {
        // The coroutine runs on the loop's executor and may not have gone to sleep yet. Without
        // this wait nextDeadline could be empty when it is dereferenced.
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the loop waits");
        auto wait = *virtualClock.nextDeadline() - virtualClock.now();
        waits.push_back(wait);
        // Advancing by exactly the remaining wait wakes the sleeper and lets the coroutine ask for
        // its next delay.
        virtualClock.advance(wait);
    }
    // After the seventh advance the coroutine has no sleeps left, so the task can finish before
    // the waits are compared.
    loop.wait(task);
    // The seventh wait repeats 30 seconds, because the counter has stopped at its top value.
    EXPECT_EQ(waits, (std::vector<runtime::Clock::duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s}));
}

std::exception_ptr urlError(URLLoadingError code) { return errorOf(std::system_error(make_error_code(code))); }

/// OpenSSL's packed error of `reason`, as Asio reports a failed handshake.
std::exception_ptr opensslError(int reason) {
    // A packed code also holds the library number, so it does not equal the bare SSL_R_ constant.
    // The reason has to be unpacked before it can be compared.
    return errorOf(boost::system::system_error(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason)),
                                               boost::asio::error::get_ssl_category()));
}

// One failure and the decision expected for it, shared by both tables.
struct RetryCase {
    // Also becomes part of the test's name, so it must be unique within its table and hold only
    // letters, digits or underscores.
    const char* name;
    std::exception_ptr error;
    bool retry;

    // Has GoogleTest show the name on failure; an exception pointer has no readable form of its
    // own. The test framework finds this friend through its argument type.
    friend void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }
};

class RetryDecision : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryDecision, FollowsTheRetryTable) { EXPECT_EQ(shouldRetryConnection(GetParam().error), GetParam().retry); }

// Failures of availability are tried again, failures of trust, identity or authentication are not,
// and an error that is not recognised is not either. Cancellation is told by its type:
// TaskCancelled stops the attempts, while operation_aborted and closedLocally, which also end an
// operation from this side, are retried. Within one error type the value decides, as with
// PairingError, where capacity is retried and unauthorized is not. A truncated TLS stream is final
// here. Socket errors come both as std::system_error and as the Boost type, and both must be
// understood.
INSTANTIATE_TEST_SUITE_P(
    Table, RetryDecision,
    ::testing::Values(
        RetryCase{"cancellation", errorOf(runtime::TaskCancelled()), false},
        RetryCase{"socketClosedLocally", errorOf(boost::system::system_error(net::SocketError::closedLocally)), true},
        RetryCase{"asioOperationAborted",
                  errorOf(boost::system::system_error(boost::asio::error::operation_aborted)), true},
        RetryCase{"pairingUnavailable", errorOf(PairingFailure(PairingError::unavailable)), true},
        RetryCase{"pairingCapacity", errorOf(PairingFailure(PairingError::capacity)), true},
        RetryCase{"pairingUnauthorized", errorOf(PairingFailure(PairingError::unauthorized)), false},
        RetryCase{"pairingInvalidProof", errorOf(PairingFailure(PairingError::invalidProof)), false},
        RetryCase{"peerClosed", errorOf(PeerTLSFailure(PeerTLSError::closed)), true},
        RetryCase{"peerCapacity", errorOf(PeerTLSFailure(PeerTLSError::capacity)), true},
        RetryCase{"peerUnavailable", errorOf(PeerTLSFailure(PeerTLSError::unavailable)), true},
        RetryCase{"peerTimedOut", errorOf(PeerTLSFailure(PeerTLSError::timedOut)), true},
        RetryCase{"peerIdentityUnavailable", errorOf(PeerTLSFailure(PeerTLSError::identityUnavailable)), false},
        RetryCase{"peerAuthenticationFailed", errorOf(PeerTLSFailure(PeerTLSError::authenticationFailed)), false},
        RetryCase{"peerProtocolMismatch", errorOf(PeerTLSFailure(PeerTLSError::protocolMismatch)), false},
        RetryCase{"urlCertificateUntrusted", urlError(URLLoadingError::serverCertificateUntrusted), false},
        RetryCase{"urlCertificateBadDate", urlError(URLLoadingError::serverCertificateHasBadDate), false},
        RetryCase{"urlUnknownRoot", urlError(URLLoadingError::serverCertificateHasUnknownRoot), false},
        RetryCase{"urlNotYetValid", urlError(URLLoadingError::serverCertificateNotYetValid), false},
        RetryCase{"urlClientRejected", urlError(URLLoadingError::clientCertificateRejected), false},
        RetryCase{"urlClientRequired", urlError(URLLoadingError::clientCertificateRequired), false},
        RetryCase{"urlAuthenticationRequired", urlError(URLLoadingError::userAuthenticationRequired), false},
        RetryCase{"urlAuthenticationCancelled", urlError(URLLoadingError::userCancelledAuthentication), false},
        RetryCase{"urlTimedOut", urlError(URLLoadingError::timedOut), true},
        RetryCase{"urlConnectionLost", urlError(URLLoadingError::networkConnectionLost), true},
        RetryCase{"tlsBetweenDevices", errorOf(boost::system::system_error(boost::asio::ssl::error::stream_truncated)),
                  false},
        RetryCase{"connectionReset", errorOf(std::system_error(ECONNRESET, std::system_category())), true},
        RetryCase{"networkUnreachable", errorOf(boost::system::system_error(boost::asio::error::network_unreachable)),
                  true},
        RetryCase{"dns", errorOf(boost::system::system_error(EAI_AGAIN, boost::asio::error::get_addrinfo_category())),
                  true},
        RetryCase{"endOfFile", errorOf(boost::system::system_error(boost::asio::error::eof)), true},
        RetryCase{"gatewayClosed", errorOf(GatewayFailure(GatewayError::closed)), false},
        RetryCase{"decoding", errorOf(coding::DecodingError(coding::DecodingErrorKind::dataCorrupted, "bad")), false},
        RetryCase{"other", errorOf(std::runtime_error("boom")), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection to the service gives up only when the service cannot be
// trusted or will not have this device: whatever a restart, a crash or a
// proxy in front of it does to the connection is waited out.
class ServiceRetryDecision : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ServiceRetryDecision, FollowsTheServiceRetryTable) {
    // Uses the same row type as the other decision, but the expected values belong to this
    // function alone.
    EXPECT_EQ(shouldRetryServiceConnection(GetParam().error), GetParam().retry);
}

// Differs from the other table mainly in TLS: a truncated stream, a wrong version number and a
// handshake alert are all retried, and of the OpenSSL reasons listed only a failed certificate
// check is final. Refused WebSocket upgrades and broken HTTP or WebSocket traffic are retried as
// well. A null pointer means there was no failure, so there is nothing to retry and it must not be
// rethrown. Cancellation, undecodable data and unknown exceptions still end the attempts, so a new
// kind of error is not retried until it is handled explicitly.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceRetryDecision,
    ::testing::Values(
        RetryCase{"none", nullptr, false},
        RetryCase{"cancellation", errorOf(runtime::TaskCancelled()), false},
        RetryCase{"truncatedWithoutCloseNotify",
                  errorOf(boost::system::system_error(boost::asio::ssl::error::stream_truncated)), true},
        RetryCase{"tlsProtocolVersion", opensslError(SSL_R_WRONG_VERSION_NUMBER), true},
        RetryCase{"tlsAlertFromAProxy", opensslError(SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE), true},
        RetryCase{"certificateVerifyFailed", opensslError(SSL_R_CERTIFICATE_VERIFY_FAILED), false},
        RetryCase{"connectionReset", errorOf(std::system_error(ECONNRESET, std::system_category())), true},
        RetryCase{"connectionRefused",
                  errorOf(boost::system::system_error(boost::asio::error::connection_refused)), true},
        RetryCase{"endOfFile", errorOf(boost::system::system_error(boost::asio::error::eof)), true},
        RetryCase{"dns", errorOf(boost::system::system_error(EAI_AGAIN, boost::asio::error::get_addrinfo_category())),
                  true},
        RetryCase{"socketClosedLocally", errorOf(boost::system::system_error(net::SocketError::closedLocally)), true},
        RetryCase{"upgradeRefused", errorOf(boost::system::system_error(net::http::WebSocketError::notUpgraded)),
                  true},
        RetryCase{"closingHandshake", errorOf(boost::system::system_error(net::http::WebSocketError::closedByPeer)),
                  true},
        RetryCase{"webSocketProtocol",
                  errorOf(boost::system::system_error(boost::beast::websocket::error::bad_opcode)), true},
        RetryCase{"httpProtocol", errorOf(boost::system::system_error(boost::beast::http::error::bad_status)), true},
        RetryCase{"httpTimedOut", errorOf(boost::system::system_error(net::http::HTTPError::timedOut)), true},
        RetryCase{"urlTimedOut", urlError(URLLoadingError::timedOut), true},
        RetryCase{"urlCertificateUntrusted", urlError(URLLoadingError::serverCertificateUntrusted), false},
        RetryCase{"urlAuthenticationRequired", urlError(URLLoadingError::userAuthenticationRequired), false},
        RetryCase{"refusedByTheService", errorOf(PairingFailure(PairingError::unauthorized)), false},
        RetryCase{"serviceUnavailable", errorOf(PairingFailure(PairingError::unavailable)), true},
        RetryCase{"notAProof", errorOf(PairingFailure(PairingError::invalidProof)), false},
        RetryCase{"peerClosed", errorOf(PeerTLSFailure(PeerTLSError::closed)), true},
        RetryCase{"peerTimedOut", errorOf(PeerTLSFailure(PeerTLSError::timedOut)), true},
        RetryCase{"peerAuthenticationFailed", errorOf(PeerTLSFailure(PeerTLSError::authenticationFailed)), false},
        RetryCase{"decoding", errorOf(coding::DecodingError(coding::DecodingErrorKind::dataCorrupted, "bad")), false},
        RetryCase{"other", errorOf(std::runtime_error("boom")), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely
