// The session start over an in-memory relay: the hello each end sends, the
// peer hellos it refuses (and then builds no byte stream), a second start,
// a relay that ends before the peer spoke, and when the session counts as
// recoverable.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalCandidateList.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStartTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely::testing {
namespace {

using runtime::testing::waitUntil;

// Runs a host session against a controller whose hello the test writes. `startAgainst` covers a
// start that must fail; the other tests spawn the start themselves, so they can act while it
// waits. `session_` holds only the latest session, so a test that loops over cases closes each one
// and replaces the relay before the next.
class TraversalSessionStart : public ::testing::Test {
protected:
    ~TraversalSessionStart() override {
        // Ends a start still waiting when a test stops early. The pointer is null in a test that
        // builds its sessions directly from `ends_`.
        if (session_) session_->lifetime->close();
    }

    /// The host's session over the relay's first side; the test plays the controller.
    std::shared_ptr<TraversalSession> hostSession(TraversalConfiguration configuration =
                                                      loopbackTraversalConfiguration()) {
        session_ = ends_.session(RelayRole::host, relay_.end(MemoryRelayPair::first), std::move(configuration));
        return session_;
    }

    /// Starts the host's session against a peer that answers with `edit`ed
    /// hello, signed by `signer` (the controller when none).
    std::exception_ptr startAgainst(const std::function<void(TraversalHello&)>& edit,
                                    const TestDevice* signer = nullptr) {
        auto session = hostSession();
        TraversalHello hello = peer_.hello();
        edit(hello);
        // The hello is signed after the edit, so its signature matches the edited content and a
        // refusal comes from the content, unless another signer is passed. It is put on the relay
        // before the start runs and waits there to be read.
        relay_.inject(MemoryRelayPair::first, peer_.datagram(std::move(hello), signer));
        return runtime::testing::failureOf(loop_, startSession(session));
    }

    TraversalSessionEnds ends_;
    MemoryRelayPair relay_;
    // Keeps a reference to `ends_`, which must therefore be declared first.
    ScriptedHelloPeer peer_{ends_, RelayRole::controller};
    std::shared_ptr<TraversalSession> session_;
    runtime::testing::TestLoop loop_;
};

TEST_F(TraversalSessionStart, RefusesAHostileHelloAndBuildsNoByteStream) {
    struct Case {
        const char* name;
        std::function<void(TraversalHello&)> edit;
        std::string failure;
        bool signedByStranger = false;
    };
    auto candidates = [](std::vector<TraversalEndpoint> list) {
        // Captures the list by value, because the returned function is called long after the
        // parameter is gone.
        return [=](TraversalHello& hello) { hello.candidates = list; };
    };
    std::vector<TraversalEndpoint> seventeen;
    // Distinct numeric addresses on a port other than 0, so the number of candidates is the only
    // thing wrong with this list.
    for (int i = 1; i <= 17; ++i) seventeen.push_back({"198.51.100." + std::to_string(i), 40000});
    const std::string invalidProof = "PairingError.invalidProof";
    // Each case changes one thing in an otherwise sound hello. The key lengths sit one byte either
    // side of the right ones: 65 for an uncompressed P-256 point, 32 for an X25519 key. The last
    // case leaves the content alone and changes only the signer.
    const Case cases[] = {
        {"another session", [](TraversalHello& h) { h.sessionID = UUID::random(); }, invalidProof},
        {"the host's own role", [](TraversalHello& h) { h.role = RelayRole::host; }, invalidProof},
        {"QUIC key of 64 bytes", [](TraversalHello& h) { h.quicKey.pop_back(); }, invalidProof},
        {"QUIC key of 66 bytes", [](TraversalHello& h) { h.quicKey.push_back(0); }, invalidProof},
        {"agreement key of 31 bytes", [](TraversalHello& h) { h.agreementKey.pop_back(); }, invalidProof},
        {"agreement key of 33 bytes", [](TraversalHello& h) { h.agreementKey.push_back(0); }, invalidProof},
        {"17 candidates", candidates(seventeen), invalidProof},
        {"a duplicate candidate", candidates({{"198.51.100.7", 40000}, {"198.51.100.7", 40000}}), invalidProof},
        {"a candidate on port 0", candidates({{"198.51.100.7", 0}}), invalidProof},
        {"a host name for a candidate", candidates({{"peer.example", 40000}}), invalidProof},
        // The zero point: every agreement with it gives the all-zero secret.
        {"a low-order agreement key", [](TraversalHello& h) { h.agreementKey = Bytes(32, 0); }, "KeyAgreementError"},
        {"signed by another device", [](TraversalHello&) {}, "PairingError.invalidSignature", true},
    };
    const TestDevice stranger = TestDevice::make("Stranger");
    for (const auto& c : cases) {
        EXPECT_EQ(failureName(startAgainst(c.edit, c.signedByStranger ? &stranger : nullptr)), c.failure) << c.name;
        bool built = inspectSession(session_, [](TraversalSession& s) { return stateOf(s).byteStream != nullptr; });
        EXPECT_FALSE(built) << c.name;
        // The host sends its hello without waiting for a verdict on the peer's, so one message is
        // expected even when the start is refused.
        EXPECT_EQ(relay_.sent(MemoryRelayPair::first).size(), 1u) << c.name << ": only the own hello";
        session_->lifetime->close();
        // A fresh relay starts the count of sent messages at zero and carries no hello over from
        // the case before.
        relay_ = MemoryRelayPair();
    }
}

TEST_F(TraversalSessionStart, SendsTheOwnSignedHello) {
    // Recovery is switched on here, and the hello is expected to announce carrier version 1
    // further down.
    auto session = hostSession(loopbackTraversalConfiguration(true));
    auto starting = startSession(session);
    waitUntil([&] { return !relay_.sent(MemoryRelayPair::first).empty(); }, "the hello");
    // No peer hello was injected, so the start is still waiting; closing the session is what ends
    // it.
    session->lifetime->close();
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, starting)), "PeerTLSError.closed");

    auto signedHello = TraversalHelloDatagram::decodeSigned(relay_.sent(MemoryRelayPair::first).front());
    signedHello.verify(ends_.host.device.publicKey, ends_.host.device.id);
    const TraversalHello& hello = signedHello.payload;
    EXPECT_EQ(hello.sessionID, ends_.sessionID);
    EXPECT_EQ(hello.role, RelayRole::host);
    // Compares the announced keys with those the session holds, so a hello carrying any other key
    // pair would be noticed.
    auto [quicKey, agreementKey] = inspectSession(session, [](TraversalSession& s) {
        return std::pair{stateOf(s).identity->publicKey(), stateOf(s).agreement.publicKey().rawRepresentation()};
    });
    EXPECT_EQ(hello.quicKey, quicKey);
    EXPECT_EQ(hello.agreementKey, agreementKey);
    EXPECT_EQ(hello.carrierVersion, std::optional<std::int64_t>(1));
}

TEST_F(TraversalSessionStart, ASecondStartFailsAsClosedAndSendsNothing) {
    auto session = hostSession();
    auto first = startSession(session);
    waitUntil([&] { return relay_.sent(MemoryRelayPair::first).size() == 1; }, "the first hello");
    // The first start is still waiting for a hello at this point, so the refusal comes from a
    // start being under way, not from a closed session. The last start below covers the closed
    // one.
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, startSession(session))), "PeerTLSError.closed");
    EXPECT_EQ(relay_.sent(MemoryRelayPair::first).size(), 1u);

    session->lifetime->close();
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, first)), "PeerTLSError.closed");
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, startSession(session))), "PeerTLSError.closed");
}

TEST_F(TraversalSessionStart, ARelayEndingRightAfterTheOwnHelloFailsAsClosed) {
    auto session = hostSession();
    auto starting = startSession(session);
    waitUntil([&] { return relay_.sent(MemoryRelayPair::first).size() == 1; }, "the hello");
    // Closes the peer's side only. The session itself is left open, so the failure has to come
    // from the relay's end.
    relay_.close(MemoryRelayPair::second);
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, starting)), "PeerTLSError.closed");
}

TEST_F(TraversalSessionStart, IsRecoverableOnlyWhenBothEndsAnnounceCarrierVersionOne) {
    struct Case {
        const char* name;
        bool ownRecovery;
        std::optional<std::int64_t> peerVersion;
        bool recoverable;
    };
    // Version 2 is refused as well as an absent one, so the peer's version must equal 1 rather
    // than reach it.
    const Case cases[] = {
        {"own on, peer absent", true, std::nullopt, false},
        {"own on, peer version 2", true, 2, false},
        {"own on, peer version 1", true, 1, true},
        {"own off, peer version 1", false, 1, false},
    };
    for (const auto& c : cases) {
        auto session = hostSession(loopbackTraversalConfiguration(c.ownRecovery));
        TraversalHello hello = peer_.hello();
        hello.carrierVersion = c.peerVersion;
        // Passed as a copy, because the same hello is compared with the session's state below.
        relay_.inject(MemoryRelayPair::first, peer_.datagram(hello));
        auto starting = startSession(session);
        // The keys are set once the hello passed; what follows needs a real peer.
        waitUntil(
            [&] {
                return inspectSession(session, [](TraversalSession& s) { return stateOf(s).byteStream != nullptr; });
            },
            "the peer's hello taken");
        auto [recoverable, peerKey, candidates] = inspectSession(session, [](TraversalSession& s) {
            auto& state = stateOf(s);
            // The tuple copies the values, so they can be compared off the strand after the
            // session has moved on.
            return std::tuple(state.recoverable, state.peerQUICKey, state.paths.candidates);
        });
        EXPECT_EQ(recoverable, c.recoverable) << c.name;
        EXPECT_EQ(peerKey, hello.quicKey) << c.name;
        EXPECT_EQ(candidates, normalizedCandidates(hello.candidates)) << c.name;
        session->lifetime->close();
        // The result does not matter, but the start must have ended before the relay is replaced.
        runtime::testing::failureOf(loop_, starting);
        relay_ = MemoryRelayPair();
    }
}

TEST_F(TraversalSessionStart, TwoEndsStartAndTheStreamsCloseReachesTheWholeSession) {
    MemoryRelayPair relay;
    // Written by the host's path callback and read by the test, hence the mutex. Both are declared
    // before the session, whose callback refers to them.
    std::vector<PeerCarriagePath> hostPaths;
    std::mutex pathsMutex;
    auto host = ends_.session(RelayRole::host, relay.end(MemoryRelayPair::first), loopbackTraversalConfiguration(),
                              TraversalSession::Environment::standard(), [&](const PeerCarriagePath& path) {
                                  std::lock_guard lock(pathsMutex);
                                  hostPaths.push_back(path);
                              });
    auto controller = ends_.session(RelayRole::controller, relay.end(MemoryRelayPair::second),
                                    loopbackTraversalConfiguration());
    // Both starts are spawned before either is awaited: each end needs the other's hello, so
    // waiting for the host first would never finish.
    auto hostStart = startSession(host);
    auto controllerStart = startSession(controller);
    OpaqueRelayStream hostStream = loop_.wait(hostStart);
    OpaqueRelayStream controllerStream = loop_.wait(controllerStart);
    {
        std::lock_guard lock(pathsMutex);
        ASSERT_FALSE(hostPaths.empty());
        // Only the first path is fixed: the host begins on the relay, and later reports are left
        // open.
        EXPECT_EQ(hostPaths.front(), PeerCarriagePath{PeerCarriagePath::Relay{}});
    }

    // Finishing the writes ends one direction and leaves the session open; the stream's `close`
    // shuts the session and its relay end before it returns, so the checks need no wait.
    loop_.run(hostStream.finishWrites());
    EXPECT_FALSE(host->lifetime->isClosed());
    hostStream.close();
    EXPECT_TRUE(host->lifetime->isClosed());
    EXPECT_TRUE(relay.isClosed(MemoryRelayPair::first));
    EXPECT_EQ(failureName(runtime::testing::failureOf(loop_, runtime::spawn(traversalExecutor(),
                                                                             hostStream.receive()))),
              "PeerTLSError.closed");
    // The fixture's destructor closes only `session_`, so this session is closed by hand.
    controller->lifetime->close();
}

}  // namespace
}  // namespace vantely::testing
