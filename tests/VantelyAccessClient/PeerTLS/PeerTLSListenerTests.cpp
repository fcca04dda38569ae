/*
 * Drives PeerTLSListener from bind to close with fake system listeners, fake transports and a
 * virtual clock. The configuration's factory hands out a FakeTransportListener, on which a test
 * reports ready or failed and offers connections. An admitted connection runs its handshake on a
 * fake transport, and the handler chosen by the negotiated protocol records it in the fixture.
 * Work runs on the loop while the test body looks on, so tests wait for a condition before they
 * report the next event. The onClose counter runs through many of the tests: a listener that ends,
 * for whatever reason tried here, reports it once.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <boost/system/system_error.hpp>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSAdmission.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "tests/Platform/Crypto/TestCertificates.hpp"
#include "tests/VantelyAccessClient/PeerTLS/FakeTransportListener.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
using Phase = PeerTLSConnection::Phase;
using Ports = PeerTLSListener::PortRange;

boost::system::error_code inUse() { return {EADDRINUSE, boost::system::system_category()}; }

/// Real TLS parameters over a fresh key and certificate.
std::shared_ptr<net::TLSParameters> realParameters() {
    // The key must be on P-256 because the scalar is stored in exactly 32 bytes below. The
    // verifier accepts any chain, as no real handshake runs on these parameters.
    auto key = crypto::testing::makeTestKey("P-256");
    net::TLSCredentials credentials;
    credentials.certificate = crypto::testing::selfSignedCertificate(key.get());
    // Has to start out null: OpenSSL then allocates the number, and the caller has to free it.
    BIGNUM* scalar = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar);
    credentials.privateKey.resize(32);
    // Pads on the left with zeros. A plain conversion would drop leading zero bytes and leave the
    // scalar shorter than 32 bytes for some keys.
    BN_bn2binpad(scalar, credentials.privateKey.data(), 32);
    BN_clear_free(scalar);
    return net::TLSParameters::make(credentials, userProtocol, [](const std::vector<Bytes>&) { return true; });
}

/// Who received a connection.
struct Handed {
    // Holds the connection after its handler has returned, so tests can still ask for its phase.
    std::shared_ptr<PeerTLSConnection> connection;
    bool toCarrier = false;
};

class ListenerFixture : public ConnectionFixture {
protected:
    // The callbacks capture the fixture, so a listener made from these settings must not call them
    // after the fixture is gone. Tests that need a certain port pass their own range.
    PeerTLSListener::Configuration configuration(Ports ports = {6000, 6009}) {
        PeerTLSListener::Configuration settings;
        settings.ports = ports;
        settings.applicationProtocol = userProtocol;
        settings.service = net::ServiceEndpoint{"Desk", "_vantely-link._tcp"};
        // Reads the flag whenever the listener asks, so a test can flip it while the listener is
        // running.
        settings.allowsDirectTCP = [this] { return allowsDirectTCP.load(); };
        settings.parameters = [this] { return fetchParameters(); };
        settings.onClose = [this] { ++listenerClosings; };
        settings.accept = [this](std::shared_ptr<PeerTLSConnection> connection) {
            return handle(std::move(connection), false);
        };
        settings.clock = clock;
        settings.systemListener = [this](std::shared_ptr<const net::TLSParameters>, std::uint16_t port,
                                         bool loopbackOnly) -> std::shared_ptr<net::TransportListener> {
            std::lock_guard lock(mutex);
            // Recorded before a failure is thrown: requestedPorts counts every attempt,
            // systemListeners only those that produced a listener.
            requestedPorts.push_back(port);
            if (creationFailures > 0) {
                --creationFailures;
                throw boost::system::system_error(creationError);
            }
            auto made = std::make_shared<FakeTransportListener>(loop.executor(), port, loopbackOnly);
            systemListeners.push_back(made);
            return made;
        };
        return settings;
    }

    runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> fetchParameters() {
        // This is a coroutine, so the exception surfaces where the result is awaited and not at
        // the call.
        if (parametersFail) throw std::runtime_error("no identity");
        co_return parameters;
    }
    runtime::asio::awaitable<void> handle(std::shared_ptr<PeerTLSConnection> connection, bool toCarrier) {
        {
            std::lock_guard lock(mutex);
            handed.push_back({connection, toCarrier});
        }
        // Nobody else holds this Completion, so the wait can end only by cancellation. It stands
        // for a handler that never comes to a decision.
        if (handlersHang) co_await runtime::Completion<void>().wait();
    }

    std::shared_ptr<FakeTransportListener> systemListener(std::size_t index) {
        std::lock_guard lock(mutex);
        // Null for an index not created yet, so callers check the count first.
        return index < systemListeners.size() ? systemListeners[index] : nullptr;
    }
    std::size_t systemListenerCount() {
        std::lock_guard lock(mutex);
        return systemListeners.size();
    }
    std::vector<Handed> handedConnections() {
        std::lock_guard lock(mutex);
        // Returns a copy, which the caller can go through without holding the lock.
        return handed;
    }
    runtime::Task<void> startListener(const std::shared_ptr<PeerTLSListener>& listener) {
        // The lambda captures its own shared_ptr, so starting does not depend on the caller
        // keeping the listener.
        return runtime::spawn(loop.executor(), [listener]() { return listener->start(); });
    }
    /// Starts the listener and reports its system listener ready.
    void listen(const std::shared_ptr<PeerTLSListener>& listener) {
        // Taken before the start, so it is the index of the system listener about to be made. That
        // lets one test run several listeners in turn.
        std::size_t before = systemListenerCount();
        auto started = startListener(listener);
        waitUntil([&] { return systemListenerCount() > before && systemListener(before)->isStarted(); },
                  "system listener started");
        // Reported only after isStarted(), because an earlier report would find no handler.
        systemListener(before)->reportState(net::ListenerState::ready);
        loop.wait(started);
    }
    /// A connection from `host` reaches the running listener; its transport.
    std::shared_ptr<FakeSecureTransport> offer(const std::string& host) {
        auto incoming = fakeTransport(wiredPathTo(host));
        // Goes to the system listener created last, so with several listeners the connection
        // reaches the newest.
        systemListener(systemListenerCount() - 1)->connect(incoming, {host, 55555});
        return incoming;
    }
    /// Whether an offered connection was admitted (refused ones are cancelled at once).
    static bool admitted(const FakeSecureTransport& incoming) { return !incoming.isCancelled(); }
    /// Lets an admitted connection's handshake settle `protocol`.
    void settle(FakeSecureTransport& incoming, const std::string& protocol = userProtocol) {
        // The handshake starts on the loop some time after admission; becoming ready before that
        // would reach nobody.
        waitUntil([&] { return incoming.starts() == 1; }, "handshake started");
        incoming.becomeReady(settled(protocol));
    }

    // Guards the lists and the failure settings, which the loop's callbacks and the test body
    // share. The switches that tests flip during a run are atomics instead.
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeTransportListener>> systemListeners;
    std::vector<std::uint16_t> requestedPorts;
    int creationFailures = 0;
    boost::system::error_code creationError = inUse();
    std::vector<Handed> handed;
    std::atomic<bool> allowsDirectTCP{true};
    std::atomic<bool> parametersFail{false};
    std::atomic<bool> handlersHang{false};
    // Null unless a test sets it. The fake transports do without parameters, but a stream carrier
    // does not.
    std::shared_ptr<net::TLSParameters> parameters;
    std::atomic<int> listenerClosings{0};

    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            // Members live on until after TearDown(), so without this the recorded connections
            // would still be held while the base fixture shuts down.
            handed.clear();
        }
        ConnectionFixture::TearDown();
    }
};

// Binding

struct RangeCase {
    const char* label;
    Ports ports;
    bool usable;
};

// Uses WithParamInterface, not TestWithParam, because the fixture already derives from
// ::testing::Test and a second such base would be ambiguous.
class PortRanges : public ListenerFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PortRanges, RefuseZeroAndTheScreenSharingPorts) {
    auto listener = PeerTLSListener::create(configuration(GetParam().ports));
    auto started = startListener(listener);
    if (GetParam().usable) {
        // Reported once started: a report before then has no handler to reach.
        waitUntil([&] { return systemListenerCount() == 1 && systemListener(0)->isStarted(); });
        systemListener(0)->reportState(net::ListenerState::ready);
        loop.wait(started);
        auto port = requestedPorts.at(0);
        // Only the bounds are checked, since the listener may pick any port of the range.
        EXPECT_GE(port, GetParam().ports.lower);
        EXPECT_LE(port, GetParam().ports.upper);
        EXPECT_EQ(listener->boundPort(), port);
        return;
    }
    // An unusable range fails before any system listener is made, yet onClose still runs once.
    EXPECT_EQ(peerTLSFailureOf(started), PeerTLSError::unavailable);
    EXPECT_EQ(systemListenerCount(), 0u);
    EXPECT_EQ(listenerClosings, 1);
    EXPECT_FALSE(listener->boundPort());
}

// One forbidden port spoils the whole range; it is not skipped. So 5800 to 5999 is refused because
// of 5900, while 5901 to 6000 passes, and 0 to 10 is refused although ten of its ports are not
// zero.
INSTANTIATE_TEST_SUITE_P(Table, PortRanges,
                         ::testing::Values(RangeCase{"StartsAtZero", {0, 10}, false},
                                           RangeCase{"HoldsScreenSharing", {5800, 5999}, false},
                                           RangeCase{"IsScreenSharing", {5900, 5900}, false},
                                           RangeCase{"HoldsRemoteManagement", {3000, 3300}, false},
                                           RangeCase{"IsRemoteManagement", {3283, 3283}, false},
                                           RangeCase{"Reversed", {6001, 6000}, false},
                                           RangeCase{"AboveScreenSharing", {5901, 6000}, true},
                                           RangeCase{"OnePort", {1, 1}, true},
                                           RangeCase{"Highest", {65535, 65535}, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ListenerFixture, APortInUseIsTriedEightTimesThenThrown) {
    // Far more failures than attempts, so it is the listener's own limit that ends the retries.
    creationFailures = 100;
    auto listener = PeerTLSListener::create(configuration({6100, 6100}));
    auto failure = failureOf(startListener(listener));
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), inUse());
    } catch (...) {
        ADD_FAILURE() << "not the address-in-use error";
    }
    // Eight entries of 6100: a range of one port leaves no other to try, and the same one is asked
    // for each time.
    EXPECT_EQ(requestedPorts, std::vector<std::uint16_t>(8, 6100));
    EXPECT_EQ(listenerClosings, 1);
}

TEST_F(ListenerFixture, TheEighthAttemptMayStillBind) {
    // Six attempts throw, the seventh fails while binding and the eighth succeeds, so both kinds
    // of failure draw on the same count of eight.
    creationFailures = 6;
    auto listener = PeerTLSListener::create(configuration());
    auto started = startListener(listener);
    waitUntil([&] { return systemListenerCount() == 1 && systemListener(0)->isStarted(); });
    // The seventh attempt's listener fails while binding: one more attempt.
    systemListener(0)->reportState(net::ListenerState::failed, inUse());
    waitUntil([&] { return systemListenerCount() == 2 && systemListener(1)->isStarted(); });
    // The failed system listener is cancelled before its replacement takes over.
    EXPECT_TRUE(systemListener(0)->isCancelled());
    systemListener(1)->reportState(net::ListenerState::ready);
    loop.wait(started);
    EXPECT_EQ(requestedPorts.size(), 8u);
    EXPECT_TRUE(listener->boundPort());
}

TEST_F(ListenerFixture, OtherBindFailuresAreThrownUnchangedAtOnce) {
    // Only the first attempt would fail. A retry would therefore succeed and show up as a second
    // requested port.
    creationFailures = 1;
    creationError = boost::system::error_code(EACCES, boost::system::system_category());
    auto listener = PeerTLSListener::create(configuration());
    auto failure = failureOf(startListener(listener));
    EXPECT_THROW(std::rethrow_exception(failure), boost::system::system_error);
    EXPECT_EQ(requestedPorts.size(), 1u);
    EXPECT_EQ(listenerClosings, 1);

    parametersFail = true;
    auto other = PeerTLSListener::create(configuration());
    EXPECT_THROW(loop.wait(startListener(other)), std::runtime_error);
    // The counter belongs to the fixture, so this is one closing for each of the two listeners.
    EXPECT_EQ(listenerClosings, 2);
}

TEST_F(ListenerFixture, AdvertisesTheServiceOrTheAdvertisementsAnswer) {
    auto plain = PeerTLSListener::create(configuration());
    listen(plain);
    EXPECT_EQ(systemListener(0)->service(), (net::ServiceEndpoint{"Desk", "_vantely-link._tcp"}));
    EXPECT_FALSE(systemListener(0)->loopbackOnly());

    auto settings = configuration();
    settings.loopbackOnly = true;
    // The service is still set to Desk here, so seeing Guest shows that the advertisement's answer
    // takes precedence.
    settings.advertisement = [] { return std::optional(net::ServiceEndpoint{"Guest", "_vantely-guest._tcp"}); };
    auto advertised = PeerTLSListener::create(settings);
    listen(advertised);
    EXPECT_EQ(systemListener(1)->service(), (net::ServiceEndpoint{"Guest", "_vantely-guest._tcp"}));
    EXPECT_TRUE(systemListener(1)->loopbackOnly());

    // Both sources are empty now: the advertisement answers with nothing and the service is reset.
    settings.advertisement = [] { return std::optional<net::ServiceEndpoint>(); };
    settings.service.reset();
    auto silent = PeerTLSListener::create(settings);
    listen(silent);
    EXPECT_FALSE(systemListener(2)->service());
}

TEST_F(ListenerFixture, ASecondStartClosesTheRunningListener) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    auto incoming = offer("192.168.1.20");
    ASSERT_TRUE(admitted(*incoming));
    // The second start() does not merely fail; it also takes down the running listener, its
    // admitted connection and its bound port.
    EXPECT_EQ(peerTLSFailureOf(startListener(listener)), PeerTLSError::closed);
    EXPECT_EQ(listenerClosings, 1);
    EXPECT_TRUE(systemListener(0)->isCancelled());
    EXPECT_TRUE(incoming->isCancelled());
    EXPECT_FALSE(listener->boundPort());
}

TEST_F(ListenerFixture, CloseDuringTheBindFailsStart) {
    auto listener = PeerTLSListener::create(configuration());
    auto started = startListener(listener);
    waitUntil([&] { return systemListenerCount() == 1 && systemListener(0)->isStarted(); });
    // The system listener is started but has not reported ready, so start() is still waiting and
    // has to be woken with an error.
    listener->close();
    EXPECT_EQ(peerTLSFailureOf(started), PeerTLSError::closed);
    EXPECT_EQ(listenerClosings, 1);
    EXPECT_TRUE(systemListener(0)->isCancelled());
    // A late ready report of the cancelled listener changes nothing.
    systemListener(0)->reportState(net::ListenerState::ready);
    EXPECT_FALSE(listener->boundPort());
}

TEST_F(ListenerFixture, CancellingTheWaitingStartCloses) {
    auto listener = PeerTLSListener::create(configuration());
    auto started = startListener(listener);
    waitUntil([&] { return systemListenerCount() == 1 && systemListener(0)->isStarted(); });
    started.cancel();
    // Waits for the cancelled task to finish, so the closing has been counted by the next line.
    EXPECT_TRUE(failureOf(started));
    EXPECT_EQ(listenerClosings, 1);
}

TEST_F(ListenerFixture, AFailureAfterStartClosesTheListener) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    auto incoming = offer("192.168.1.20");
    // start() has already returned, so nobody is left to receive this error; onClose is how the
    // owner learns of it. The bind is not retried at this stage.
    systemListener(0)->reportState(net::ListenerState::failed, boost::system::error_code(ENETDOWN, boost::system::system_category()));
    EXPECT_EQ(listenerClosings, 1);
    EXPECT_TRUE(incoming->isCancelled());
}

TEST_F(ListenerFixture, ReleasingTheListenerClosesIt) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    // The stop function must not keep the listener alive, or the reset below would close nothing.
    // Calling it after the listener is gone has to be harmless.
    auto stop = listener->stop();
    listener.reset();
    EXPECT_EQ(listenerClosings, 1);
    EXPECT_TRUE(systemListener(0)->isCancelled());
    stop();
    EXPECT_EQ(listenerClosings, 1);
}

// Admission

TEST_F(ListenerFixture, NoMoreThanEightConnectionsAreRegistered) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    // Eight different hosts, so the limit of two per host cannot be what refuses the ninth.
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(admitted(*offer("192.168.1." + std::to_string(i)))) << i;
    auto ninth = offer("192.168.1.9");
    EXPECT_FALSE(admitted(*ninth));
    // Refused before its handshake starts, so a surplus connection costs no TLS work.
    EXPECT_EQ(ninth->starts(), 0);
    EXPECT_EQ(listenerClosings, 0);
}

TEST_F(ListenerFixture, NoMoreThanTwoConnectionsFromOneHost) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    EXPECT_TRUE(admitted(*offer("192.168.1.5")));
    auto second = offer("192.168.1.5");
    EXPECT_TRUE(admitted(*second));
    // The next host is still admitted, which shows that this refusal comes from the count per host
    // and not from the total.
    EXPECT_FALSE(admitted(*offer("192.168.1.5")));
    EXPECT_TRUE(admitted(*offer("192.168.1.6")));
    // A closed connection leaves the registry and makes room for its host.
    settle(*second);
    // The first connection from this host stays registered, so exactly one place becomes free.
    second->report(net::TransportState::cancelled);
    EXPECT_TRUE(admitted(*offer("192.168.1.5")));
}

TEST_F(ListenerFixture, NoMoreThanSixtyFourAdmissionsInSixtySeconds) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    // Each connection leaves the registry before the next arrives, so neither the total nor the
    // limit per host is reached. The virtual clock stands still, which gives all 64 admissions the
    // same instant.
    for (int i = 0; i < 64; ++i) {
        auto incoming = offer("192.168.2." + std::to_string(i));
        ASSERT_TRUE(admitted(*incoming)) << i;
        waitUntil([&] { return incoming->starts() == 1; });
        incoming->report(net::TransportState::cancelled);  // leaves the registry at once
    }
    EXPECT_FALSE(admitted(*offer("192.168.3.1")));
    // At 59 seconds the 64 admissions still fill the window; at exactly 60 they no longer count.
    // The two refusals are not counted either.
    virtualClock.advance(59s);
    EXPECT_FALSE(admitted(*offer("192.168.3.2")));
    virtualClock.advance(1s);
    EXPECT_TRUE(admitted(*offer("192.168.3.3")));
}

TEST(PeerTLSAdmission, RefusalsLeaveNoTraceAndTheWindowSlides) {
    std::vector<runtime::ContinuousInstant> admissions;
    auto at = [](int seconds) { return runtime::ContinuousInstant(std::chrono::seconds(seconds)); };
    // The numbers are the connections registered in all and those from the same host. Eight in all
    // or two from one host is already full, while 7 and 1 below still leaves room.
    EXPECT_FALSE(PeerTLSAdmission::admit(admissions, 8, 0, at(0)));
    EXPECT_FALSE(PeerTLSAdmission::admit(admissions, 0, 2, at(0)));
    EXPECT_TRUE(admissions.empty());
    EXPECT_TRUE(PeerTLSAdmission::admit(admissions, 7, 1, at(0)));
    EXPECT_EQ(admissions.size(), 1u);
    EXPECT_TRUE(PeerTLSAdmission::admit(admissions, 0, 0, at(59)));
    EXPECT_TRUE(PeerTLSAdmission::admit(admissions, 0, 0, at(60)));
    // The admission at 0 is 60 seconds old when the last call runs and is dropped, so 59 and 60
    // remain.
    EXPECT_EQ(admissions, (std::vector{at(59), at(60)}));
}

TEST_F(ListenerFixture, WithoutDirectTCPOnlyLoopbackPeersAreAdmitted) {
    allowsDirectTCP = false;
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    EXPECT_TRUE(admitted(*offer("127.0.0.1")));
    EXPECT_TRUE(admitted(*offer("::1")));
    auto lan = offer("192.168.1.20");
    // Refused because of its address alone; once the flag is set, the same host is admitted by the
    // same running listener.
    EXPECT_FALSE(admitted(*lan));
    EXPECT_EQ(lan->starts(), 0);
    allowsDirectTCP = true;
    EXPECT_TRUE(admitted(*offer("192.168.1.20")));
}

TEST_F(ListenerFixture, ConnectionsBeforeTheBindAreRefused) {
    auto listener = PeerTLSListener::create(configuration());
    auto started = startListener(listener);
    waitUntil([&] { return systemListenerCount() == 1 && systemListener(0)->isStarted(); });
    auto early = fakeTransport();
    // The system listener is started but not yet ready, so the listener has no bound port and
    // takes no connections.
    systemListener(0)->connect(early, {"192.168.1.20", 1});
    EXPECT_TRUE(early->isCancelled());
    listener->close();
    // Waits for the failed start to finish, so its task does not run on past the test.
    failureOf(started);
}

// Handlers

TEST_F(ListenerFixture, TheOwnProtocolReachesAccept) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    auto incoming = offer("192.168.1.20");
    settle(*incoming);
    waitUntil([&] { return handedConnections().size() == 1; });
    auto handedOver = handedConnections().front();
    EXPECT_FALSE(handedOver.toCarrier);
    EXPECT_EQ(handedOver.connection->phase(), Phase::ready);
    // Without a stream-carrier handler that protocol is not accepted at all.
    auto carrier = offer("192.168.1.21");
    settle(*carrier, carrierProtocol);
    waitUntil([&] { return carrier->isCancelled(); });
    EXPECT_EQ(handedConnections().size(), 1u);
}

TEST_F(ListenerFixture, TheStreamCarrierProtocolReachesTheCarrier) {
    // Real parameters are needed because start() adds the carrier's protocol to them; the check
    // further down finds it after the user protocol in this same object.
    parameters = realParameters();
    auto listener = PeerTLSListener::create(configuration());
    listener->setCarrier([this](std::shared_ptr<PeerTLSConnection> connection) {
        return handle(std::move(connection), true);
    });
    listen(listener);
    EXPECT_EQ(parameters->applicationProtocols(), (std::vector<std::string>{userProtocol, carrierProtocol}));
    auto viaCarrier = offer("192.168.1.20");
    settle(*viaCarrier, carrierProtocol);
    auto viaAccept = offer("192.168.1.21");
    settle(*viaAccept);
    waitUntil([&] { return handedConnections().size() == 2; });
    auto handedOver = handedConnections();
    // The two handlers may run in either order, so the connections are counted and matched by
    // protocol, not by position.
    auto carried = std::count_if(handedOver.begin(), handedOver.end(), [](const Handed& h) { return h.toCarrier; });
    EXPECT_EQ(carried, 1);
    for (const auto& h : handedOver)
        EXPECT_EQ(h.connection->negotiatedApplicationProtocol(), h.toCarrier ? carrierProtocol : userProtocol);
}

TEST_F(ListenerFixture, TheCarrierIsInstalledOnlyBeforeStartAndOnce) {
    auto noCarrier = [](std::shared_ptr<PeerTLSConnection>) -> runtime::asio::awaitable<void> { co_return; };
    auto twice = PeerTLSListener::create(configuration());
    twice->setCarrier(noCarrier);
    // Installing twice, after start() and after close() all give the same error, so a caller
    // cannot tell the cases apart by it.
    EXPECT_EQ(peerTLSErrorOf([&] { twice->setCarrier(noCarrier); }), PeerTLSError::closed);

    auto started = PeerTLSListener::create(configuration());
    listen(started);
    EXPECT_EQ(peerTLSErrorOf([&] { started->setCarrier(noCarrier); }), PeerTLSError::closed);

    auto closed = PeerTLSListener::create(configuration());
    closed->close();
    EXPECT_EQ(peerTLSErrorOf([&] { closed->setCarrier(noCarrier); }), PeerTLSError::closed);
}

TEST_F(ListenerFixture, ACarrierNeedsParametersToOfferItsProtocolOn) {
    auto listener = PeerTLSListener::create(configuration());
    // The fixture's parameters are still null here, so there is nothing to add the protocol to.
    // start() fails before it asks for a system listener.
    listener->setCarrier([](std::shared_ptr<PeerTLSConnection>) -> runtime::asio::awaitable<void> { co_return; });
    EXPECT_EQ(peerTLSFailureOf(startListener(listener)), PeerTLSError::identityUnavailable);
    EXPECT_EQ(systemListenerCount(), 0u);
    EXPECT_EQ(listenerClosings, 1);
}

TEST_F(ListenerFixture, AHandlerThatNeverAuthorizesIsClosedTenSecondsAfterTheHandshake) {
    handlersHang = true;
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    auto incoming = offer("192.168.1.20");
    waitUntil([&] { return incoming->starts() == 1; });
    // The handshake timer sleeps until 10 s; the authorization deadline will be 11 s.
    virtualClock.advance(1s);
    settle(*incoming);
    waitUntil([&] { return handedConnections().size() == 1; });
    auto connection = handedConnections().front().connection;
    // Without this wait the clock could move before the new timer is asleep, and the deadline
    // would then be set from a later time.
    waitForTimerAt(runtime::ContinuousInstant(11s));
    virtualClock.advance(9s);
    // It is now 10 s, when the handshake timer would have fired; the connection stays ready
    // because its handshake was done.
    EXPECT_EQ(connection->phase(), Phase::ready);
    virtualClock.advance(1s);
    waitUntil([&] { return incoming->isCancelled(); }, "authorization deadline");
    EXPECT_EQ(connection->phase(), Phase::closed);
    // Its entry is gone: two more from that host are admitted.
    EXPECT_TRUE(admitted(*offer("192.168.1.20")));
    // With the limit of two per host, this second one would be refused if the closed connection
    // were still registered.
    EXPECT_TRUE(admitted(*offer("192.168.1.20")));
    EXPECT_EQ(listenerClosings, 0);
}

TEST_F(ListenerFixture, AFailedHandshakeClosesOnlyThatConnection) {
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    auto failing = offer("192.168.1.20");
    auto healthy = offer("192.168.1.21");
    // The failure is reported only once the handshake is under way, so that it ends a running
    // start().
    waitUntil([&] { return failing->starts() == 1; });
    failing->report(net::TransportState::failed, boost::system::error_code(ECONNRESET, boost::system::system_category()));
    settle(*healthy);
    waitUntil([&] { return handedConnections().size() == 1; });
    EXPECT_EQ(handedConnections().front().connection->phase(), Phase::ready);
    EXPECT_EQ(listenerClosings, 0);
    EXPECT_TRUE(listener->boundPort());
}

TEST_F(ListenerFixture, AcceptedConnectionsCloseWithTheListener) {
    // Keeps the handler waiting, so the connection is still in its hands when the listener closes.
    handlersHang = true;
    auto listener = PeerTLSListener::create(configuration());
    listen(listener);
    auto incoming = offer("192.168.1.20");
    settle(*incoming);
    waitUntil([&] { return handedConnections().size() == 1; });
    listener->close();
    // A repeated close() must do nothing: onClose is counted once below.
    listener->close();
    EXPECT_EQ(handedConnections().front().connection->phase(), Phase::closed);
    EXPECT_EQ(listenerClosings, 1);
}

// Closure observer

TEST_F(ListenerFixture, TheClosureObserverRunsOnceAfterOnClose) {
    auto listener = PeerTLSListener::create(configuration());
    std::vector<std::string> order;
    std::mutex orderMutex;
    // Observers may be called from the loop as well as from the test body, hence the lock.
    auto note = [&](std::string what) {
        std::lock_guard lock(orderMutex);
        order.push_back(std::move(what));
    };
    listener->setClosureObserver([&] {
        note("first observer, closings " + std::to_string(listenerClosings.load()));
    });
    // The place is already taken, so this observer is called at once and does not replace the
    // first.
    listener->setClosureObserver([&] { note("second observer"); });
    EXPECT_EQ(order, std::vector<std::string>{"second observer"});
    listener->close();
    listener->close();
    // The first observer saw a count of 1, which proves that onClose had run before it. The second
    // close() added no entry.
    EXPECT_EQ(order, (std::vector<std::string>{"second observer", "first observer, closings 1"}));
    // On a listener that is already closed the observer runs immediately, so a caller that comes
    // late is still told.
    listener->setClosureObserver([&] { note("after close"); });
    EXPECT_EQ(order.back(), "after close");
}

}  // namespace
}  // namespace vantely::testing
