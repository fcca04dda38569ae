// The guest coordinator against a scripted host: the networking hands it a
// scripted stream whose host sends a real signed offer (or falls silent),
// on a virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestCoordinator.hpp"
#include "tests/Platform/Crypto/Hex.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::failureOf;
using testing::ScriptedGatewayStream;
using testing::TestDevice;
using namespace std::chrono_literals;

// All times in these tests count from here: the invitation lasts until 600 seconds later, and both
// the wall clock and the host's challenge start at 10 seconds.
constexpr std::int64_t createdAt = 1'800'000'000;

/// The host's end of every route the coordinator prepares: its identity as
/// the route's start reports it, and a stream that carries its offer (or
/// nothing, when silent).
class ScriptedHost {
public:
    TestDevice device = TestDevice::make("Studio Mac");
    // The order of these members matters: the device signs the invitation and the link is made
    // from the invitation, and members are initialised in the order they are declared.
    SignedPairing<TemporaryInvitation> invitation =
        device.sign(TemporaryInvitation::make(UUID::random(), device.device, createdAt, createdAt + 600));
    TemporarySharingLink link = TemporarySharingLink::create(invitation);
    // The same bytes go into the signed challenge and into the identity that start reports, so the
    // two agree unless `flaw` changes the reported one.
    Bytes channelBinding = Bytes(32, 7);
    /// Spoils what start reports of the host.
    std::function<void(TemporaryGatewayPeerIdentity&)> flaw = [](TemporaryGatewayPeerIdentity&) {};
    bool silent = false;

    // The returned callback keeps a pointer to this host, so the host must outlive every
    // coordinator made with it. An unqualified networking still allows staging, but the
    // coordinator then refuses to prepare.
    TemporarySharingNetworking networking(bool qualified = true) {
        return {qualified, nullptr, [this](const TemporaryGuestRouteRequest& request) { return prepare(request); }};
    }

    std::vector<TemporaryGuestRouteRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    /// The stream of the `index`th route prepared.
    ScriptedGatewayStream stream(std::size_t index = 0) const {
        // at() throws for a route not prepared yet, so a test that runs alongside a connect first
        // waits until requests() is not empty. The copy has to share its record with the stream
        // handed out, because tests read its closes, reads and sends from here.
        std::lock_guard lock(mutex_);
        return streams_.at(index);
    }
    int starts() const { return starts_; }

    /// The proof the guest sent on the `index`th route.
    SignedPairing<TemporaryGuestProof> sentProof(std::size_t index = 0) const {
        // The proof is expected as a single send: four bytes of frame header, then the JSON, which
        // is why decoding begins at offset 4.
        auto sent = stream(index).sent();
        EXPECT_EQ(sent.size(), 1u);
        Bytes frame = sent.at(0);
        return coding::decodeJSON<SignedPairing<TemporaryGuestProof>>(textOf(ByteView(frame).subspan(4)), 262144);
    }

private:
    PreparedTemporaryGuestRoute prepare(const TemporaryGuestRouteRequest& request) {
        std::vector<std::optional<Bytes>> replies;
        // A silent host scripts no replies, which leaves the guest waiting for an offer until
        // something else ends the connect.
        if (!silent) {
            // The challenge is made for this one request: it names the request's guest, the
            // invitation's ID and digest, and the channel binding. Its time, createdAt + 10,
            // matches the fixture's wall clock at the start.
            TemporaryGuestChallenge challenge{
                UUID::random(), invitation.payload.id, PairingCrypto::digest(invitation.payload), request.guest,
                Bytes(32, 9),   channelBinding,        createdAt + 10,                            30};
            TemporaryGuestOffer offer{invitation, device.sign(challenge)};
            Bytes frame = testing::frameOf(coding::canonicalJSON(offer));
            // The frame is delivered in two pieces, the 4-byte header and then the body, so a
            // reader that asks for the header first finds each part in a reply of its own.
            replies = {Bytes(frame.begin(), frame.begin() + 4), Bytes(frame.begin() + 4, frame.end())};
        }
        ScriptedGatewayStream stream(replies);
        {
            // Both lists grow under one lock, so whoever sees request 0 can take stream 0 at once.
            // The tests' waiting conditions rely on this.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            streams_.push_back(stream);
        }
        TemporaryGatewayPeerIdentity identity{invitation.payload.id, device.device.id, device.device, channelBinding};
        // The flaw is applied after the challenge was signed and touches only this copy, so the
        // host's own device and binding stay intact.
        flaw(identity);
        // The identity is captured by value because start runs after prepare() has returned. The
        // count rises when the coroutine runs, not when it is made, so starts() tells whether the
        // coordinator really began the route.
        auto start = [this, identity]() -> runtime::asio::awaitable<TemporaryGatewayPeerIdentity> {
            ++starts_;
            co_return identity;
        };
        return {stream.stream(), start};
    }

    mutable std::mutex mutex_;
    std::vector<TemporaryGuestRouteRequest> requests_;
    std::vector<ScriptedGatewayStream> streams_;
    // Atomic because it is counted and read outside the mutex.
    std::atomic<int> starts_{0};
};

// The members are public because the functions in the fence table get the fixture by reference and
// use its loop, clock and host from outside the class.
class TemporaryGuestCoordinatorTest : public ::testing::Test {
public:
    TemporaryGuestCoordinator make(std::string name = "Guest iPad", bool qualified = true) {
        return TemporaryGuestCoordinator(name, PairingDevice::Kind::iPad, host.networking(qualified), clock,
                                         loop.executor());
    }

    // Staging goes through the share URL, so every test also takes the link through its written
    // form and back.
    PairingPreview stage(TemporaryGuestCoordinator& guest) { return loop.run(guest.stage(host.link.shareURL())); }
    TemporaryGuestRoute prepare(TemporaryGuestCoordinator& guest) {
        return loop.run(guest.prepare(host.invitation.payload.id));
    }
    // Hands back all three IDs exactly as prepare() gave them; tests of a mismatch call the
    // coordinator directly.
    GatewayByteStream connect(TemporaryGuestCoordinator& guest, const TemporaryGuestRoute& route) {
        return loop.run(guest.connect(route.id, route.invitationID, route.hostID));
    }
    /// Stages, prepares and starts connecting; returns the connect's task.
    runtime::Task<GatewayByteStream> startConnecting(TemporaryGuestCoordinator& guest) {
        stage(guest);
        auto route = prepare(guest);
        return runtime::spawn(loop.executor(), guest.connect(route.id, route.invitationID, route.hostID));
    }

    runtime::VirtualClock virtualClock;
    // A double, so that a test can also set infinity or NaN. It moves independently of the virtual
    // clock: setting it affects expiry but does not bring a handshake deadline any closer.
    std::atomic<double> wallTime{createdAt + 10};
    HostAccessClock clock = HostAccessClock::over(virtualClock.clock(), [this] { return wallTime.load(); });
    ScriptedHost host;
    // Declared after the clocks and the host, and so destroyed before them: what the loop's
    // coroutines refer to still exists while the loop goes away.
    TestLoop loop;
    /// The route a table case connects.
    UUID routeID;
};

TEST_F(TemporaryGuestCoordinatorTest, AGuestStagesPreparesAndProvesTheLinksSecretToItsHost) {
    auto guest = make();
    auto preview = stage(guest);
    EXPECT_EQ(preview, (PairingPreview{host.invitation.payload.id, "Studio Mac",
                                       std::chrono::sys_seconds(std::chrono::seconds(createdAt + 600)),
                                       PairingPreview::Kind::temporary}));
    auto route = prepare(guest);
    EXPECT_EQ(route.invitationID, host.invitation.payload.id);
    EXPECT_EQ(route.hostID, host.device.device.id);
    EXPECT_EQ(route.hostName, "Studio Mac");

    // Recording begins after prepare, so the two events expected below belong to the connect
    // alone.
    testing::RecordedEvents events;
    auto stream = connect(guest, route);
    auto request = host.requests().at(0);
    EXPECT_EQ(request.invitation.payload, host.invitation.payload);
    // The exporter context is derived from the invitation, the host and the guest, so a binding
    // exported for one of these combinations does not serve another.
    EXPECT_EQ(request.exporterContext, TemporaryTLSChannelBinding::context(route.invitationID, route.hostID,
                                                                           request.guest.id));
    ASSERT_TRUE(request.tlsIdentity.has_value());
    // The TLS key and the key in the guest's device record must be the same one; otherwise the
    // host could not match the channel to the guest it challenges.
    EXPECT_EQ(request.tlsIdentity->publicKey(), request.guest.publicKey);

    // The proof answers this offer, is keyed by the link's secret and signed by the route's guest.
    auto proof = host.sentProof();
    EXPECT_EQ(proof.payload.challenge.guest, request.guest);
    EXPECT_EQ(proof.payload.challenge.channelBinding, host.channelBinding);
    EXPECT_NO_THROW(host.link.verifyProof(proof.payload));
    EXPECT_NO_THROW(proof.verify(request.guest.publicKey, request.guest.id));

    // A successful connect leaves the stream open, so the single close counted further down is
    // closeConnection's.
    EXPECT_EQ(host.stream().closeCount(), 0);
    auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 2u) << events.summary();
    EXPECT_EQ(recorded[1].stage, AccessDiagnosticEvent::Stage::temporarySession);
    EXPECT_EQ(recorded[1].outcome, AccessDiagnosticEvent::Outcome::succeeded);

    // The live stream is the one closeConnection closes.
    loop.run(guest.closeConnection());
    EXPECT_EQ(host.stream().closeCount(), 1);
    stream.close();
}

TEST_F(TemporaryGuestCoordinatorTest, EachRouteHasAThrowAwayGuestIdentityNamedByTheCoordinator) {
    struct Case {
        std::string name;
        std::string device;
    };
    // An empty name falls back to "Guest", 70 characters are cut to 64, and a name within the
    // limit stays as it is.
    const Case cases[] = {{"", "Guest"}, {std::string(70, 'g'), std::string(64, 'g')}, {"Ana's iPad", "Ana's iPad"}};
    // The index also finds the request: each round makes one coordinator that connects one route,
    // so round 2 reads request 2 of the shared host.
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        auto guest = make(cases[index].name);
        stage(guest);
        connect(guest, prepare(guest)).close();
        const auto guestDevice = host.requests().at(index).guest;
        EXPECT_EQ(guestDevice.name, cases[index].device);
        EXPECT_EQ(guestDevice.kind, PairingDevice::Kind::iPad);
        EXPECT_NO_THROW(guestDevice.validate());
        // Compact-representable: y is at most (p − 1) / 2.
        EXPECT_LE(Bytes(guestDevice.publicKey.begin() + 33, guestDevice.publicKey.end()),
                  testing::fromHex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff"));
    }
    // Neither the ID nor the key may repeat from one route to the next, even though all the routes
    // lead to the same host.
    auto requests = host.requests();
    EXPECT_NE(requests[0].guest.id, requests[1].guest.id);
    EXPECT_NE(requests[0].guest.publicKey, requests[1].guest.publicKey);
}

TEST_F(TemporaryGuestCoordinatorTest, APreparationThatFailsChangesNothing) {
    // Staging works without a qualified network; the refusal comes at prepare.
    auto refused = make("Guest", false);
    stage(refused);
    EXPECT_EQ(failureOf([&] { prepare(refused); }), "PairingError.unavailable");

    auto guest = make();
    // With nothing staged the answer is the same as for an invitation that was already used.
    EXPECT_EQ(failureOf([&] { prepare(guest); }), "PairingError.alreadyClaimed");
    stage(guest);
    EXPECT_EQ(failureOf([&] { loop.run(guest.prepare(UUID::random())); }), "PairingError.invalidLink");
    // The end is exclusive: at exactly createdAt + 600 the invitation is over, while at 599,
    // below, it can still be prepared.
    wallTime = createdAt + 600;
    EXPECT_EQ(failureOf([&] { prepare(guest); }), "PairingError.expired");
    // Every ordered comparison with NaN is false, so a plain check against the end would not catch
    // it. The clock has to be refused as unusable, which is a different failure from expiry.
    wallTime = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(failureOf([&] { prepare(guest); }), "PairingError.unavailable");
    // Still staged: one second before the end it is prepared, and only once.
    wallTime = createdAt + 599;
    // A successful prepare uses up the staged invitation, so the second call finds none.
    prepare(guest);
    EXPECT_EQ(failureOf([&] { prepare(guest); }), "PairingError.alreadyClaimed");
}

TEST_F(TemporaryGuestCoordinatorTest, StagingRefusesAnUnusableClockAndExpiredOrBrokenLinks) {
    auto guest = make();
    // Infinity lies past every end, yet the answer is unavailable and not expired: the clock is
    // judged before the invitation's dates are.
    wallTime = std::numeric_limits<double>::infinity();
    EXPECT_EQ(failureOf([&] { stage(guest); }), "PairingError.unavailable");
    wallTime = createdAt + 600;
    EXPECT_EQ(failureOf([&] { stage(guest); }), "PairingError.expired");
    wallTime = createdAt + 10;
    // The URL names the real invitation but carries nothing except its ID, which is not enough to
    // restore the link.
    auto broken = *URL::parse("https://access.vantely.app/share/" + host.invitation.payload.id.lowercaseText());
    EXPECT_EQ(failureOf([&] { loop.run(guest.stage(broken)); }), "PairingError.invalidLink");
    // Every stage forgot what was staged before.
    EXPECT_EQ(failureOf([&] { prepare(guest); }), "PairingError.alreadyClaimed");
}

TEST_F(TemporaryGuestCoordinatorTest, AConnectForAnotherRouteOrHostLeavesTheRoutePending) {
    auto guest = make();
    stage(guest);
    auto route = prepare(guest);
    // An unknown route ID is answered like a used-up route. Where the route ID is right but the
    // host or the invitation is not, the answer is unauthorized.
    EXPECT_EQ(failureOf([&] { loop.run(guest.connect(UUID::random(), route.invitationID, route.hostID)); }),
              "PairingError.alreadyClaimed");
    EXPECT_EQ(failureOf([&] { loop.run(guest.connect(route.id, route.invitationID, UUID::random())); }),
              "PairingError.unauthorized");
    EXPECT_EQ(failureOf([&] { loop.run(guest.connect(route.id, UUID::random(), route.hostID)); }),
              "PairingError.unauthorized");
    // The mismatches were caught before the networking was asked for a stream, so there was
    // nothing to close and the route could stay pending.
    EXPECT_TRUE(host.requests().empty());
    connect(guest, route).close();
    // The route is used up.
    EXPECT_EQ(failureOf([&] { connect(guest, route); }), "PairingError.alreadyClaimed");
}

TEST_F(TemporaryGuestCoordinatorTest, StagingAnotherLinkOrCancellingTheRouteClosesTheLiveStream) {
    auto guest = make();
    stage(guest);
    auto first = prepare(guest);
    // The returned stream is dropped, which does not close it, as the zero count for the second
    // route shows. The closes counted here therefore come from the coordinator.
    connect(guest, first);
    stage(guest);
    EXPECT_EQ(host.stream(0).closeCount(), 1);

    auto second = prepare(guest);
    connect(guest, second);
    // The first route is no longer the live one, so cancelling it must not touch its successor's
    // stream.
    loop.run(guest.cancel(first.id));
    EXPECT_EQ(host.stream(1).closeCount(), 0);
    loop.run(guest.cancel(second.id));
    EXPECT_EQ(host.stream(1).closeCount(), 1);
}

TEST_F(TemporaryGuestCoordinatorTest, CancellingAConnectClosesItsStream) {
    host.silent = true;
    auto guest = make();
    auto connecting = startConnecting(guest);
    // The order of the two conditions matters, since stream() throws while no route has been
    // prepared. Once a read was asked for, the connect is waiting for an offer that will not come.
    waitUntil([&] { return !host.requests().empty() && !host.stream().asked().empty(); }, "the offer's read");
    connecting.cancel();
    EXPECT_THROW(loop.wait(connecting), runtime::TaskCancelled);
    // At least one close is required; further closes during the clean-up do no harm.
    EXPECT_GE(host.stream().closeCount(), 1);
}

/// Something that overtakes or spoils one connect, and how the connect ends.
struct FenceCase {
    const char* name;
    // Runs before the coordinator is made and sets up how the host will behave.
    std::function<void(ScriptedHost&)> script;
    using Interference = std::function<void(TemporaryGuestCoordinatorTest&, TemporaryGuestCoordinator&)>;
    /// Runs after prepare, before connect.
    Interference beforeConnect;
    /// Runs once the connect waits for the host's offer under its deadline.
    Interference whileWaiting;
    // The text failureOf gives for the connect's error.
    std::string failure;
    /// Whether the route's start ran and the offer was asked for.
    bool started;
    bool offerAsked;

    friend void PrintTo(const FenceCase& c, std::ostream* out) { *out << c.name; }
};

class TemporaryGuestFence : public TemporaryGuestCoordinatorTest, public ::testing::WithParamInterface<FenceCase> {};

TEST_P(TemporaryGuestFence, ClosesTheStreamOfAConnectItOvertakesOrRefuses) {
    const auto& c = GetParam();
    if (c.script) c.script(host);
    auto guest = make();
    stage(guest);
    auto route = prepare(guest);
    // Kept in the fixture because the table's functions receive only the fixture and the
    // coordinator, and cancelling needs the route's ID.
    routeID = route.id;
    if (c.beforeConnect) c.beforeConnect(*this, guest);
    testing::RecordedEvents events;
    auto connecting = runtime::spawn(loop.executor(), guest.connect(route.id, route.invitationID, route.hostID));
    if (c.whileWaiting) {
        waitUntil([&] { return !host.requests().empty() && !host.stream().asked().empty(); }, "the offer's read");
        // The read alone does not prove that the deadline is running. If the virtual clock were
        // advanced before the sleeper had registered, the deadline would count from the later time
        // and the silent host's case would not time out.
        waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the handshake's deadline");
        c.whileWaiting(*this, guest);
    }
    EXPECT_EQ(failureOf([&] { loop.wait(connecting); }), c.failure);
    // Holds for the connect that was overtaken beforehand as well: its stream is still prepared,
    // and then closed without start having run.
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_GE(host.stream().closeCount(), 1);
    EXPECT_EQ(host.starts(), c.started ? 1 : 0);
    // A wrong host identity is noticed after start but before the offer is read, so those cases
    // have `started` true and `offerAsked` false.
    EXPECT_EQ(host.stream().asked().empty(), !c.offerAsked);
    // The proof is keyed by the link's secret, so nothing may be sent on a connect that is
    // overtaken or refused.
    EXPECT_TRUE(host.stream().sent().empty());
    // A failure after the stream was installed is the session's.
    if (c.started) {
        EXPECT_EQ(events.events().back().outcome, AccessDiagnosticEvent::Outcome::failed);
    }
}

void closeConnection(TemporaryGuestCoordinatorTest& test, TemporaryGuestCoordinator& guest) {
    test.loop.run(guest.closeConnection());
}
void silence(ScriptedHost& host) { host.silent = true; }
// Flipping one bit of the last byte keeps the key's length, so only a comparison of the whole key
// notices it.
void spoilHostKey(TemporaryGatewayPeerIdentity& host) { host.device.publicKey.back() ^= 1; }

// A nullptr becomes an empty std::function, which the test skips. The bindings of 31 and 33 bytes
// sit on either side of the valid 32, so a check for only a minimum or only a maximum length would
// let one of them through.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryGuestFence,
    ::testing::Values(
        FenceCase{"closeConnectionBetweenPrepareAndConnect", nullptr, closeConnection, nullptr, "GatewayError.closed",
                  false, false},
        FenceCase{"closeConnectionDuringConnect", silence, nullptr, closeConnection, "GatewayError.closed", true, true},
        FenceCase{"stageDuringConnect", silence, nullptr,
                  [](TemporaryGuestCoordinatorTest& test, TemporaryGuestCoordinator& guest) { test.stage(guest); },
                  "GatewayError.closed", true, true},
        FenceCase{"cancelOfTheRouteDuringConnect", silence, nullptr,
                  [](TemporaryGuestCoordinatorTest& test, TemporaryGuestCoordinator& guest) {
                      // The test stored this ID after prepare, so the cancel hits the very route
                      // that is connecting.
                      test.loop.run(guest.cancel(test.routeID));
                  },
                  "GatewayError.closed", true, true},
        FenceCase{"hostKeyOffByOneByte", [](ScriptedHost& host) { host.flaw = spoilHostKey; }, nullptr, nullptr,
                  "PairingError.unauthorized", true, false},
        FenceCase{"bindingOf31Bytes",
                  [](ScriptedHost& host) { host.flaw = [](auto& identity) { identity.channelBinding.resize(31); }; },
                  nullptr, nullptr, "PairingError.unauthorized", true, false},
        FenceCase{"bindingOf33Bytes",
                  [](ScriptedHost& host) { host.flaw = [](auto& identity) { identity.channelBinding.resize(33); }; },
                  nullptr, nullptr, "PairingError.unauthorized", true, false},
        FenceCase{"anotherHostDevice",
                  [](ScriptedHost& host) { host.flaw = [](auto& identity) { identity.device.id = UUID::random(); }; },
                  nullptr, nullptr, "PairingError.unauthorized", true, false},
        FenceCase{"silentHost", silence, nullptr,
                  [](TemporaryGuestCoordinatorTest& test, TemporaryGuestCoordinator&) {
                      // One second short of the limit the deadline must still be asleep; the last
                      // second brings the total to exactly handshakeLimit and ends the connect. A
                      // limit that fired early would show as a missing sleeper.
                      test.virtualClock.advance(TemporaryGuestCoordinator::handshakeLimit - 1s);
                      EXPECT_EQ(test.virtualClock.sleeperCount(), 1u);
                      test.virtualClock.advance(1s);
                  },
                  "GatewayError.handshakeTimedOut", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely
