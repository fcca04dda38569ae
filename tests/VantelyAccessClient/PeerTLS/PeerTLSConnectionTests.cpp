/*
 * Checks the life of a PeerTLSConnection, from start through ready to closed, over a fake
 * transport and a virtual clock. A typical test spawns a start, waits until the transport was
 * started, then reports a state, moves the path or advances the time, and looks at the task's
 * error, the phase and the closings counter. Timers run as tasks of their own, so a test waits for
 * them to sleep before it moves the clock. RecordedEvents collects diagnostic events from its
 * creation on, so the place where a test creates it decides which events it sees.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <thread>

#include "Platform/Crypto/Hashing.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "tests/Platform/Crypto/TestCertificates.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using Phase = PeerTLSConnection::Phase;
using Event = AccessDiagnosticEvent;

// A POSIX error in the system category. The connection keeps it while the transport is only
// waiting, and describes it with the posix domain and ECONNREFUSED.
boost::system::error_code refused() { return {ECONNREFUSED, boost::system::system_category()}; }
// An OpenSSL error packed from library and reason, in the category Asio uses for such codes. The
// category is what sets it apart from refused(): it ends an attempt at once, even as a waiting
// error.
boost::system::error_code tlsAlert() {
    return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV1_ALERT_UNKNOWN_CA)),
            boost::asio::error::get_ssl_category()};
}

// Establishment

struct HandshakeCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    // A second protocol the connection accepts beside its own; without a value only its own will
    // do.
    std::optional<std::string> alternative;
    // What the transport claims to have negotiated when it becomes ready.
    net::SecurityMetadata settled;
    bool accepted;
};

class Handshake : public ConnectionFixture, public ::testing::WithParamInterface<HandshakeCase> {};

// Becoming ready is not enough: the connection looks at the settled version and protocol first,
// and a mismatch closes it, cancels the transport and fails the start with closed.
TEST_P(Handshake, AcceptsOnlyTLS13WithAnAgreedProtocol) {
    const auto& c = GetParam();
    RecordedEvents events;
    // A connection of its own over the fixture's transport, because the alternative has to be
    // given when wrapping.
    auto peer = wrap(transport, c.alternative);
    auto started = spawnStart(peer);
    waitUntil([&] { return transport->starts() == 1; });
    transport->becomeReady(c.settled);
    auto failure = peerTLSFailureOf(started);
    if (c.accepted) {
        EXPECT_FALSE(failure);
        EXPECT_EQ(peer->phase(), Phase::ready);
        EXPECT_EQ(peer->negotiatedApplicationProtocol(), c.settled.applicationProtocol);
        auto recorded = events.events();
        // Success is recorded exactly once, with a route and without a failure.
        ASSERT_EQ(recorded.size(), 1u) << events.summary();
        EXPECT_EQ(recorded[0].stage, Event::Stage::peerConnection);
        EXPECT_EQ(recorded[0].outcome, Event::Outcome::succeeded);
        EXPECT_TRUE(recorded[0].networkRoute);
        EXPECT_FALSE(recorded[0].failure);
    } else {
        EXPECT_EQ(failure, PeerTLSError::closed);
        EXPECT_EQ(peer->phase(), Phase::closed);
        EXPECT_TRUE(transport->isCancelled());
        EXPECT_EQ(closings, 1);
    }
}

// The carrier protocol passes only in the row that names it as the alternative; with none given,
// the same protocol is refused. The last row agrees on the right protocol and fails on its version
// alone, 0x0303 being TLS 1.2 on the wire.
INSTANTIATE_TEST_SUITE_P(
    Table, Handshake,
    ::testing::Values(
        HandshakeCase{"OwnProtocol", std::nullopt, settled(userProtocol), true},
        HandshakeCase{"AlternativeProtocol", "vantely-stream-carrier/1", settled("vantely-stream-carrier/1"), true},
        HandshakeCase{"OwnProtocolBesideAnAlternative", "vantely-stream-carrier/1", settled(userProtocol), true},
        HandshakeCase{"OtherProtocol", "vantely-stream-carrier/1", settled("vantely-link-guest/1"), false},
        HandshakeCase{"AlternativeNotOffered", std::nullopt, settled("vantely-stream-carrier/1"), false},
        HandshakeCase{"NoProtocol", std::nullopt, settled(std::nullopt), false},
        HandshakeCase{"TLS12", std::nullopt, settled(userProtocol, 0x0303), false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConnectionFixture, ASilentHandshakeTimesOutAfterTenSeconds) {
    auto started = spawnStart(connection);
    // The clock may move only once the timer sleeps on it; a timer armed after the advance would
    // count its ten seconds from the later time.
    waitForSleepers(1);
    EXPECT_EQ(virtualClock.nextDeadline(), runtime::ContinuousInstant(10s));
    virtualClock.advance(9s);
    EXPECT_EQ(connection->phase(), Phase::starting);
    // 9 s + 1 s reaches the deadline exactly, and exactly counts as passed.
    virtualClock.advance(1s);
    EXPECT_EQ(peerTLSFailureOf(started), PeerTLSError::timedOut);
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_TRUE(transport->isCancelled());
}

TEST_F(ConnectionFixture, AWaitingErrorIsWhatTheDeadlineReports) {
    auto started = spawnStart(connection);
    waitForSleepers(1);
    // The timer is armed before the transport starts: a report before then has no handler to reach.
    waitUntil([&] { return transport->starts() == 1; }, "transport started");
    // A waiting state is not final: the start stays pending, but the error is kept and later takes
    // the place of timedOut.
    transport->report(net::TransportState::waiting, refused());
    EXPECT_EQ(connection->phase(), Phase::starting);
    virtualClock.advance(10s);
    auto failure = failureOf(started);
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), refused());
    } catch (...) {
        ADD_FAILURE() << "not the waiting error";
    }
    // The failure description survives the close.
    auto description = connection->networkFailure();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->classification, Event::Failure::transport);
    EXPECT_EQ(description->systemErrorDomain, Event::SystemDomain::posix);
    EXPECT_EQ(description->systemErrorCode, ECONNREFUSED);
}

// The counterpart to a refused connection, which keeps waiting: here the clock is not advanced at
// all, so the error itself must have ended the attempt.
TEST_F(ConnectionFixture, ATLSWaitingErrorEndsTheAttemptAtOnce) {
    auto started = spawnStart(connection);
    waitUntil([&] { return transport->starts() == 1; });
    transport->report(net::TransportState::waiting, tlsAlert());
    auto failure = failureOf(started);
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), tlsAlert());
    } catch (...) {
        ADD_FAILURE() << "not the TLS error";
    }
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_EQ(connection->networkFailure()->systemErrorDomain, Event::SystemDomain::tls);
}

TEST_F(ConnectionFixture, AFailedStateFailsTheHandshakeWithItsErrorAndRecordsIt) {
    RecordedEvents events;
    auto started = spawnStart(connection);
    waitUntil([&] { return transport->starts() == 1; });
    // Unlike waiting, failed is final, so the same error code ends the start without a deadline.
    transport->report(net::TransportState::failed, refused());
    auto failure = failureOf(started);
    EXPECT_THROW(std::rethrow_exception(failure), boost::system::system_error);
    auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].outcome, Event::Outcome::failed);
    EXPECT_EQ(recorded[0].failure, Event::Failure::transport);
    EXPECT_EQ(recorded[0].systemErrorDomain, Event::SystemDomain::posix);
    EXPECT_EQ(recorded[0].systemErrorCode, ECONNREFUSED);
    // The failure event has no route, whereas the success event checked in Handshake carries one.
    EXPECT_FALSE(recorded[0].networkRoute);
    EXPECT_FALSE(recorded[0].tunnelInterfacePresent);
}

TEST_F(ConnectionFixture, AFailureReportedAfterTheCloseRecordsNothing) {
    startReady(connection, *transport);
    connection->close();
    // Created only after the close, so the success event of the establishment is not among those
    // counted.
    RecordedEvents events;
    transport->report(net::TransportState::failed, refused());
    EXPECT_TRUE(events.events().empty()) << events.summary();
    // The late report changes nothing about the connection either: no failure description appears
    // after the close.
    EXPECT_FALSE(connection->networkFailure());
}

TEST_F(ConnectionFixture, ACancelledTransportClosesWithClosed) {
    auto started = spawnStart(connection);
    waitUntil([&] { return transport->starts() == 1; });
    // The transport's cancellation carries no error code, so the start fails with the general
    // closed error.
    transport->report(net::TransportState::cancelled);
    EXPECT_EQ(peerTLSFailureOf(started), PeerTLSError::closed);
}

TEST_F(ConnectionFixture, ASecondStartFailsAloneAndTheFirstGoesOn) {
    auto first = spawnStart(connection);
    waitUntil([&] { return transport->starts() == 1; });
    // The transport has been started by now, so this start meets a handshake in progress. It must
    // fail without touching the phase or the first caller's wait.
    auto second = spawnStart(connection);
    EXPECT_EQ(peerTLSFailureOf(second), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::starting);
    transport->becomeReady();
    loop.wait(first);
    EXPECT_EQ(connection->phase(), Phase::ready);
    // Once ready a start still fails without closing.
    EXPECT_EQ(peerTLSFailureOf(spawnStart(connection)), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::ready);
    // Three starts were tried, but the transport was started only by the first.
    EXPECT_EQ(transport->starts(), 1);
}

TEST_F(ConnectionFixture, CancellingTheWaitingStartClosesTheConnection) {
    auto started = spawnStart(connection);
    // Waits for the handshake to begin, since the error expected below holds for a start cancelled
    // from then on.
    waitUntil([&] { return transport->starts() == 1; });
    started.cancel();
    // The handshake had begun: the close's error, whichever handler noticed the cancellation first.
    EXPECT_EQ(peerTLSFailureOf(started), PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_TRUE(transport->isCancelled());
}

TEST_F(ConnectionFixture, AHandshakeThatCompletesAfterItsDeadlineCloses) {
    // The clock passes the deadline while the timer task has not yet run.
    auto started = spawnStart(connection);
    waitForSleepers(1);
    virtualClock.advance(10s);
    transport->becomeReady();
    auto failure = peerTLSFailureOf(started);
    // The timer and the arriving ready state race to close the connection, and the winner
    // determines the error. What is fixed is that a late handshake does not leave it ready.
    EXPECT_TRUE(failure == PeerTLSError::timedOut || failure == PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
}

// Deadlines

TEST_F(ConnectionFixture, ReadyClearsTheHandshakeTimer) {
    startReady(connection, *transport);
    // No sleeper may be left. Otherwise the ten-second handshake timer would fire during the 60 s
    // advance below and close a healthy connection.
    waitForSleepers(0);
    virtualClock.advance(60s);
    EXPECT_TRUE(connection->checkUsable());
}

TEST_F(ConnectionFixture, ADeadlineInThePastCloses) {
    startReady(connection, *transport);
    virtualClock.advance(5s);
    // The deadline equals the current time, 5 s, and counts as passed. The close happens inside
    // the call, so the phase can be checked without waiting for a timer.
    connection->setDeadline(runtime::ContinuousInstant(5s));
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_EQ(closings, 1);
}

// Traced on the clock: the deadline goes from 5 s to 20 s, the connection is still usable at 5 s,
// and it closes at 5 + 15 = 20 s.
TEST_F(ConnectionFixture, AMovedDeadlineLeavesTheOldTimerHarmless) {
    startReady(connection, *transport);
    connection->setDeadline(runtime::ContinuousInstant(5s));
    // Makes sure the first timer is really asleep, so that the move has an old timer to replace.
    waitForTimerAt(runtime::ContinuousInstant(5s));
    connection->setDeadline(runtime::ContinuousInstant(20s));
    waitForTimerAt(runtime::ContinuousInstant(20s));  // the old timer was cancelled
    virtualClock.advance(5s);
    EXPECT_TRUE(connection->checkUsable());
    virtualClock.advance(15s);
    // The timer closes the connection from its own task, so the result has to be awaited.
    waitUntil([&] { return closings == 1; }, "deadline closes");
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(ConnectionFixture, ADeadlineMayAlsoMoveEarlier) {
    startReady(connection, *transport);
    connection->setDeadline(runtime::ContinuousInstant(30s));
    // The later call wins even when it shortens the time: closing at 3 s shows that the 30 s timer
    // is no longer the one that counts.
    connection->setDeadline(runtime::ContinuousInstant(3s));
    waitForTimerAt(runtime::ContinuousInstant(3s));
    virtualClock.advance(3s);
    waitUntil([&] { return connection->phase() == Phase::closed; }, "earlier deadline closes");
}

// The deadline lies 30 s ahead, yet it closes the connection, because one that was never started
// cannot take a deadline.
TEST_F(ConnectionFixture, ADeadlineOnAConnectionNotReadyCloses) {
    connection->setDeadline(runtime::ContinuousInstant(30s));
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(ConnectionFixture, UsabilityEndsAtTheDeadlineEvenBeforeTheTimerRuns) {
    startReady(connection, *transport);
    connection->setDeadline(runtime::ContinuousInstant(5s));
    virtualClock.advance(5s);
    // checkUsable() compares the deadline with the clock itself and closes when it has passed, so
    // a caller does not depend on the timer task having run.
    EXPECT_FALSE(connection->checkUsable());
    EXPECT_EQ(connection->phase(), Phase::closed);
}

// Closing

TEST_F(ConnectionFixture, CloseRacingATimerClosesExactlyOnce) {
    // Atomic because the observers run on the thread that wins the close, which can differ from
    // round to round.
    std::atomic<int> first{0}, second{0};
    for (int round = 0; round < 20; ++round) {
        // A closed connection does not come back, so each round needs a fresh transport and
        // connection.
        auto over = fakeTransport();
        auto peer = wrap(over);
        startReady(peer, *over);
        ASSERT_TRUE(peer->addCloseObserver([&] { ++first; }));
        ASSERT_TRUE(peer->addCloseObserver([&] { ++second; }));
        // Relative to now, since the clock keeps the second that each earlier round added.
        auto deadline = virtualClock.now() + 1s;
        peer->setDeadline(deadline);
        waitForTimerAt(deadline);
        // Three parties compete: this thread, the timer woken by the advance, and the test's own
        // close() below. The doubled call adds a repeat on the same thread.
        std::thread closer([&] {
            peer->close();
            peer->close();
        });
        virtualClock.advance(1s);
        peer->close();
        closer.join();
        // The round's timer has to be gone before the next round waits for its own.
        waitForSleepers(0);
        // Whichever close won may still be running the observers on its thread.
        waitUntil([&] { return closings > round && first > round && second > round; }, "closed");
    }
    // The waits above prove at least one run per round; equality with 20 after 20 rounds shows
    // that none was counted twice.
    EXPECT_EQ(closings, 20);
    EXPECT_EQ(first, 20);
    EXPECT_EQ(second, 20);
}

TEST_F(ConnectionFixture, ObserversRunOnceInOrderAndAFifthIsRefused) {
    std::vector<int> order;
    std::mutex mutex;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(connection->addCloseObserver([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    // The limit is four observers. A refusal is told by the return value alone, so a caller that
    // ignores it would wait for a call that does not come.
    EXPECT_FALSE(connection->addCloseObserver([] { ADD_FAILURE() << "a refused observer ran"; }));
    connection->close();
    connection->close();
    // Observers run in the order they were added, and the second close() runs none of them again.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(closings, 1);
    bool ranAtOnce = false;
    // After the close an observer is not stored but run inside the call, so the limit of four no
    // longer matters and the answer is true.
    EXPECT_TRUE(connection->addCloseObserver([&] { ranAtOnce = true; }));
    EXPECT_TRUE(ranAtOnce);
}

TEST_F(ConnectionFixture, CloseFailsTheWaitingStartWithClosed) {
    auto started = spawnStart(connection);
    waitUntil([&] { return transport->starts() == 1; });
    connection->close();
    EXPECT_EQ(peerTLSFailureOf(started), PeerTLSError::closed);
}

// Paths

TEST_F(ConnectionFixture, RequireLocalPathRefusesARemotePath) {
    startReady(connection, *transport);
    EXPECT_EQ(peerTLSErrorOf([&] { connection->requireLocalPath(); }), PeerTLSError::unavailable);
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(ConnectionFixture, RequireLocalPathHoldsOnALocalPathAndClosesWhenItLeaves) {
    auto over = fakeTransport(loopbackLANPathTo("127.0.0.2"));
    auto peer = wrap(over);
    startReady(peer, *over);
    EXPECT_NO_THROW(peer->requireLocalPath());
    EXPECT_EQ(peer->remoteIPv4Address(), "127.0.0.2");
    over->movePath(loopbackLANPathTo("127.0.0.3"));
    EXPECT_TRUE(peer->checkUsable());
    over->movePath(wiredPathTo("198.51.100.7"));
    EXPECT_EQ(peer->phase(), Phase::closed);
}

TEST_F(ConnectionFixture, ReadyWithoutACurrentPathCloses) {
    auto started = spawnStart(connection);
    waitUntil([&] { return transport->starts() == 1; });
    // The path is taken away before the ready state arrives, so the security is acceptable and
    // only the missing path causes the close.
    transport->movePath(std::nullopt);
    transport->becomeReady();
    EXPECT_EQ(peerTLSFailureOf(started), PeerTLSError::closed);
}

TEST_F(ConnectionFixture, APathChangeOfAReadyConnectionIsRecorded) {
    startReady(connection, *transport);
    // Starting to record after the connection is ready leaves the path change as the single event.
    RecordedEvents events;
    transport->movePath(wiredPathTo("198.51.100.8"));
    auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].outcome, Event::Outcome::changed);
    EXPECT_EQ(recorded[0].networkRoute, PeerRouteKind::physical);
}

// The connections here were never started: both queries answer before the handshake, unlike the
// key queries further down.
TEST_F(ConnectionFixture, RemoteIPv4AddressNeedsALocalIPv4Path) {
    EXPECT_FALSE(connection->remoteIPv4Address());  // not local
    auto over = fakeTransport(wiredPathTo("::1"));
    EXPECT_FALSE(wrap(over)->remoteIPv4Address());  // IPv6
    auto local = fakeTransport(loopbackLANPathTo("127.0.0.2"));
    EXPECT_EQ(wrap(local)->remoteIPv4Address(), "127.0.0.2");
    // The endpoint is given for a remote path too; only the bare IPv4 address is tied to a local
    // one.
    EXPECT_EQ(connection->remoteEndpoint(), (net::HostPortEndpoint{"198.51.100.7", 4000}));
}

// Queries

TEST_F(ConnectionFixture, ExportTakesContextsOfOneTo4096Bytes) {
    startReady(connection, *transport);
    // Contexts of 0 and 4097 bytes lie just outside the range and are refused, while 4096 bytes
    // below still yield a secret.
    EXPECT_EQ(peerTLSErrorOf([&] { connection->exportKeyingMaterial("EXPORTER-test", {}); }), PeerTLSError::closed);
    Bytes tooLong(4097, 1);
    EXPECT_EQ(peerTLSErrorOf([&] { connection->exportKeyingMaterial("EXPORTER-test", tooLong); }),
              PeerTLSError::closed);
    // A context of the wrong size is the caller's mistake and leaves the connection ready.
    EXPECT_EQ(connection->phase(), Phase::ready);
    Bytes longest(4096, 1);
    auto secret = connection->exportKeyingMaterial("EXPORTER-test", longest);
    EXPECT_EQ(secret.size(), 32u);
    // The channel binding is the SHA-256 of the secret exported for the same label and context, so
    // both sides of this comparison rest on one export rule.
    EXPECT_EQ(connection->channelBinding("EXPORTER-test", longest), crypto::sha256(secret));
}

TEST_F(ConnectionFixture, AnExporterWithoutA32ByteSecretFailsAuthentication) {
    startReady(connection, *transport);
    // An exporter that succeeds with 31 bytes is treated like one that fails: a short secret is
    // neither padded nor passed on.
    transport->setExporter(true, 31);
    EXPECT_EQ(peerTLSErrorOf([&] { connection->exportKeyingMaterial("EXPORTER-test", Bytes{1}); }),
              PeerTLSError::authenticationFailed);
    transport->setExporter(false);
    EXPECT_EQ(peerTLSErrorOf([&] { connection->exportKeyingMaterial("EXPORTER-test", Bytes{1}); }),
              PeerTLSError::authenticationFailed);
    EXPECT_EQ(connection->phase(), Phase::ready);
}

// The same call that is answered on a ready connection closes one that was never started, and the
// error is closed instead of authenticationFailed.
TEST_F(ConnectionFixture, QueriesOnAConnectionNotReadyCloseIt) {
    EXPECT_EQ(peerTLSErrorOf([&] { connection->exportKeyingMaterial("EXPORTER-test", Bytes{1}); }),
              PeerTLSError::closed);
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_EQ(peerTLSErrorOf([&] { connection->peerPublicKey(); }), PeerTLSError::closed);
}

TEST_F(ConnectionFixture, ThePeerKeyIsThe65ByteKeyOfItsCertificate) {
    startReady(connection, *transport);
    auto p256 = crypto::testing::makeTestKey("P-256");
    auto p384 = crypto::testing::makeTestKey("P-384");
    auto p256Certificate = crypto::testing::selfSignedCertificate(p256.get());
    auto p384Certificate = crypto::testing::selfSignedCertificate(p384.get());

    // Starts from acceptable security and changes only the chain, so a failure below can come from
    // the certificates alone.
    auto withChain = [](std::vector<Bytes> chain) {
        auto security = settled(userProtocol);
        security.peerChain = std::move(chain);
        return security;
    };
    // The chain is replaced while the connection is ready, and each query answers for the chain
    // set last: the key is not fixed at the handshake.
    transport->setSecurity(withChain({p256Certificate}));
    EXPECT_EQ(connection->peerPublicKey(), crypto::testing::uncompressedPublicValue(p256.get()));
    // The last certificate of the chain decides; a P-384 key or bytes that
    // are no certificate give no peer key.
    transport->setSecurity(withChain({p256Certificate, p384Certificate}));
    EXPECT_EQ(peerTLSErrorOf([&] { connection->peerPublicKey(); }), PeerTLSError::authenticationFailed);
    transport->setSecurity(withChain({p256Certificate, Bytes{1, 2, 3}}));
    EXPECT_EQ(peerTLSErrorOf([&] { connection->peerPublicKey(); }), PeerTLSError::authenticationFailed);
    // The reverse of the refused order above: with the P-256 certificate last, the P-384 one
    // before it does no harm.
    transport->setSecurity(withChain({p384Certificate, p256Certificate}));
    EXPECT_EQ(connection->peerPublicKey(), crypto::testing::uncompressedPublicValue(p256.get()));
    transport->setSecurity(withChain({}));
    EXPECT_EQ(peerTLSErrorOf([&] { connection->peerPublicKey(); }), PeerTLSError::authenticationFailed);
    // None of the failed key queries closed the connection; what a missing key means is left to
    // the caller.
    EXPECT_EQ(connection->phase(), Phase::ready);
}

TEST_F(ConnectionFixture, TheBenchmarkSnapshotDescribesThisMachineAndTheRoute) {
    startReady(connection, *transport);
    auto snapshot = connection->benchmarkSnapshot();
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // Linux.
    EXPECT_EQ(snapshot.system.rfind("Linux", 0), 0u);
    EXPECT_EQ(snapshot.route, PeerRouteKind::physical);
    // No bytes were transferred, so both counts are zero, and the optional parts below stay unset
    // for a connection wrapped directly around a transport.
    EXPECT_EQ(snapshot.relayBytes, 0u);
    EXPECT_EQ(snapshot.directBytes, 0u);
    EXPECT_FALSE(snapshot.traversal);
    EXPECT_FALSE(snapshot.buffers);
    EXPECT_FALSE(snapshot.testPolicy);
}

}  // namespace
}  // namespace vantely::testing
