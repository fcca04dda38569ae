/*
 * Has two ends sign hellos for one session and checks what accepting them yields or refuses. The
 * fixture lets a test edit the controller's hello before it is signed, so the signature holds and
 * the content alone decides. Other tests break the signature, the keys or the framing instead, to
 * show which check speaks first and which error reaches the caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalHelloTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using testing::failureCaseOf;
using testing::TraversalEnd;

struct TraversalHelloAcceptanceTest : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so the session and both ends are shared
    // within one test only.
    UUID session = UUID::random();
    TraversalEnd host{RelayRole::host};
    TraversalEnd controller{RelayRole::controller};

    /// The host takes a hello the controller signed, after `edit`.
    AcceptedTraversalHello hostAccepts(const std::function<void(TraversalHello&)>& edit, bool allowLoopback = false) {
        TraversalHello hello = controller.hello(session);
        // The edit has to come before signing; made afterwards it would end in `invalidSignature`
        // and never reach the content rules.
        edit(hello);
        return acceptTraversalHello(controller.datagram(std::move(hello)),
                                    host.expecting(controller, session, allowLoopback), host.agreement);
    }
};

TEST_F(TraversalHelloAcceptanceTest, BothEndsDeriveKeysThatOpenEachOthersPackets) {
    // Each side uses its own agreement key with the other's hello, and the two results must fit
    // together although neither side sees the other's.
    auto atHost = acceptTraversalHello(controller.datagram(controller.hello(session)),
                                       host.expecting(controller, session), host.agreement);
    auto atController = acceptTraversalHello(host.datagram(host.hello(session)), controller.expecting(host, session),
                                             controller.agreement);
    EXPECT_EQ(atHost.hello, controller.hello(session));
    EXPECT_EQ(atController.hello, host.hello(session));

    // One packet in each direction, because a packet opens only with the keys of the opposite
    // role.
    Bytes fromHost = atHost.authentication.seal(4, bytesOf("candidates"));
    Bytes fromController = atController.authentication.seal(5, bytesOf("segment"));
    auto openedAtController = atController.authentication.open(fromHost, 8192);
    auto openedAtHost = atHost.authentication.open(fromController, 8192);
    // Stops the test here if either packet failed to open, as the lines below dereference both
    // results.
    ASSERT_TRUE(openedAtController && openedAtHost);
    EXPECT_EQ(openedAtController->payload, bytesOf("candidates"));
    EXPECT_EQ(openedAtHost->payload, bytesOf("segment"));
}

TEST_F(TraversalHelloAcceptanceTest, RefusesAHelloThatDoesNotFitTheSession) {
    struct Case {
        const char* name;
        std::function<void(TraversalHello&)> edit;
    };
    // The returned edit holds its own copy of the list, so it stays valid after this call has
    // ended.
    auto candidates = [](std::vector<TraversalEndpoint> list) {
        return [=](TraversalHello& h) { h.candidates = list; };
    };
    std::vector<TraversalEndpoint> seventeen;
    // All seventeen are distinct and well formed, leaving the count as the only rule they break.
    for (int i = 1; i <= 17; ++i) seventeen.push_back({"198.51.100." + std::to_string(i), 40000});
    const Case cases[] = {
        {"another session", [](TraversalHello& h) { h.sessionID = UUID::random(); }},
        {"the receiver's own role", [](TraversalHello& h) { h.role = RelayRole::host; }},
        {"QUIC key of 64 bytes", [](TraversalHello& h) { h.quicKey.pop_back(); }},
        {"QUIC key of 66 bytes", [](TraversalHello& h) { h.quicKey.push_back(0); }},
        {"agreement key of 31 bytes", [](TraversalHello& h) { h.agreementKey.pop_back(); }},
        {"agreement key of 33 bytes", [](TraversalHello& h) { h.agreementKey.push_back(0); }},
        {"17 candidates", candidates(seventeen)},
        {"two equal candidates", candidates({{"198.51.100.7", 40000}, {"198.51.100.7", 40000}})},
        {"port 0", candidates({{"198.51.100.7", 0}})},
        {"a host name", candidates({{"host.example", 40000}})},
        {"loopback, not allowed", candidates({{"::1", 40000}})},
    };
    // Every content rule fails with the same code, so the case name is what tells a failed row
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(failureCaseOf<PairingError>([&] { hostAccepts(c.edit); }), PairingError::invalidProof) << c.name;
}

TEST_F(TraversalHelloAcceptanceTest, AcceptsWhatTheRulesAllow) {
    struct Case {
        const char* name;
        std::function<void(TraversalHello&)> edit;
        bool allowLoopback;
    };
    const Case cases[] = {
        {"no candidates", [](TraversalHello& h) { h.candidates.clear(); }, false},
        {"16 candidates, unsorted", [](TraversalHello& h) {
             h.candidates.clear();
             // Counts down from 16 to 1: the largest allowed list, in an order that acceptance
             // must neither refuse nor sort.
             for (int i = 16; i >= 1; --i) h.candidates.push_back({"198.51.100." + std::to_string(i), 40000});
         }, false},
        {"loopback, allowed", [](TraversalHello& h) { h.candidates = {{"::1", 40000}}; }, true},
        {"no carrier version", [](TraversalHello& h) { h.carrierVersion.reset(); }, false},
    };
    for (const auto& c : cases) {
        TraversalHello expected = controller.hello(session);
        // The same edit runs on this copy and on the hello that is sent, so it must give the same
        // result each time. Equality then shows that nothing was normalised on the way.
        c.edit(expected);
        EXPECT_EQ(hostAccepts(c.edit, c.allowLoopback).hello, expected) << c.name;
    }
}

TEST_F(TraversalHelloAcceptanceTest, ChecksTheSignatureBeforeTheContent) {
    TraversalEnd stranger{RelayRole::controller};
    auto expectation = host.expecting(controller, session);
    // Signed by another device, and for another session besides: the signature fails first.
    Bytes forged = stranger.datagram(stranger.hello(UUID::random()));
    // The wrong session alone would give `invalidProof`, so `invalidSignature` proves that the
    // signature was checked first.
    EXPECT_EQ(failureCaseOf<PairingError>([&] { acceptTraversalHello(forged, expectation, host.agreement); }),
              PairingError::invalidSignature);

    // The right signer, but the hello changed after signing.
    auto signedHello = controller.device.sign(controller.hello(session));
    // The payload changes while the old signature stays, and the datagram is built from the two as
    // they are, without signing again.
    signedHello.payload.candidates.pop_back();
    Bytes altered = TraversalHelloDatagram::signedDatagram(signedHello);
    EXPECT_EQ(failureCaseOf<PairingError>([&] { acceptTraversalHello(altered, expectation, host.agreement); }),
              PairingError::invalidSignature);
}

TEST_F(TraversalHelloAcceptanceTest, PassesKeyErrorsOn) {
    // The length is right, so the length rule passes and the error comes from parsing the key,
    // with its own type instead of a `PairingError`.
    EXPECT_THROW(hostAccepts([](TraversalHello& h) { h.quicKey = Bytes(65, 0x04); }), crypto::KeyParsingError)
        << "65 bytes that are no curve point";
    // Again the right length, 32 bytes, so the failure arises only in the key agreement itself.
    EXPECT_THROW(hostAccepts([](TraversalHello& h) { h.agreementKey = Bytes(32, 0); }), crypto::KeyAgreementError)
        << "a small-order agreement key";
}

TEST_F(TraversalHelloAcceptanceTest, PassesFramingAndDecodingErrorsOn) {
    auto expectation = host.expecting(controller, session);
    // Differs from the frame below in its fifth byte, and is refused as framing before any JSON is
    // read.
    Bytes bundle{'V', 'L', 'T', 0x04, 0x81, 0, 1, 0};
    EXPECT_EQ(failureCaseOf<PairingError>([&] { acceptTraversalHello(bundle, expectation, host.agreement); }),
              PairingError::invalidProof);
    // This framing is accepted; the lone brace then fails as JSON, and the decoding error comes
    // through unconverted.
    Bytes notJSON{'V', 'L', 'T', 0x04, 0x80, '{'};
    EXPECT_THROW(acceptTraversalHello(notJSON, expectation, host.agreement), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
