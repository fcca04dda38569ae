/*
 * Checks the messages of a host's control connection and of a source probe on plain values,
 * without a network. On the control connection a challenge is read, a signed registration answers
 * it, a ready event opens the lease, and later events bring refreshes and acknowledged heartbeats.
 * The probe also starts from a challenge but ends in one observation of its address, and it
 * accepts text as well as data messages. Failures come in three forms, and callers must tell them
 * apart: PairingError for broken protocol rules, DecodingError where a reader lets undecodable
 * JSON through, and PeerTLSFailure for an unacceptable lease.
 */
#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using testing::expectPairingError;
using testing::runToEnd;
using testing::TestDevice;
using MessageKind = ControlSocketMessage::Kind;

constexpr std::int64_t controlNow = 1'700'000'000;

ControlSocketMessage data(std::string payload) { return {MessageKind::data, std::move(payload)}; }

template <class T>
ControlSocketMessage dataOf(const T& value) {
    return data(coding::canonicalJSON(value));
}

// Route and lease are made once per test, so requests and events refer to the same lease unless a
// test swaps it on purpose.
struct HostControlTest : ::testing::Test {
    TestDevice host = TestDevice::make("Studio Mac");
    AccessRoute route{AccessRoute::Paired{UUID::random(), host.device.id}};
    UUID lease = UUID::random();

    // Puts in a new random UUID on each call, so two calls of heartbeat() give different requests.
    // Tests that compare a request later keep the first one.
    RendezvousRequest request(RendezvousRequest::Operation operation) const {
        return {route, host.device, std::move(operation), controlNow, UUID::random(), std::nullopt, std::nullopt};
    }
    RendezvousRequest heartbeat() const {
        auto built = request(RendezvousRequest::Heartbeat{lease, 1, {{"203.0.114.7", 50000}}});
        built.carrierVersion = 1;
        return built;
    }
    HostControlEvent::Ready ready(std::int64_t expiresAt) const { return {lease, expiresAt, {}, {}, {}, {}}; }
};

TEST_F(HostControlTest, ChallengeMustBeAVersionOneDataMessage) {
    Bytes nonce(32, 5);
    EXPECT_EQ(readHostControlChallenge(dataOf(RelayChallenge{1, nonce})).nonce, nonce);
    // Wrong version, short nonce, wrong message kind and excessive size, in that order. The 4097
    // spaces are not JSON either, so invalidProof instead of DecodingError shows that size is
    // checked before decoding.
    for (const auto& message : {dataOf(RelayChallenge{3, nonce}), dataOf(RelayChallenge{1, Bytes(31, 5)}),
                                ControlSocketMessage{MessageKind::text, coding::canonicalJSON(RelayChallenge{1, nonce})},
                                data(std::string(4097, ' '))})
        expectPairingError(PairingError::invalidProof, [&] { readHostControlChallenge(message); });
    // Of the right kind and small enough, but not decodable: the nonce is missing in one and
    // everything in the other. The decoder's own error reaches the caller.
    for (const auto& undecodable : {data("{\"version\":1}"), data("")})
        EXPECT_THROW(readHostControlChallenge(undecodable), coding::DecodingError);
}

TEST_F(HostControlTest, ProbeChallengeMayComeInEitherMessageKind) {
    Bytes nonce(32, 5);
    auto challenge = coding::canonicalJSON(RelayChallenge{1, nonce});
    for (auto kind : {MessageKind::data, MessageKind::text}) EXPECT_EQ(readProbeChallenge({kind, challenge}).nonce, nonce);
    // The probe relaxes the message kind and nothing else: version, nonce length and size are
    // still enforced.
    for (const auto& message : {dataOf(RelayChallenge{3, nonce}), dataOf(RelayChallenge{1, Bytes(31, 5)}),
                                ControlSocketMessage{MessageKind::text, std::string(4097, ' ')}})
        expectPairingError(PairingError::invalidProof, [&] { readProbeChallenge(message); });
    EXPECT_THROW(readProbeChallenge({MessageKind::text, ""}), coding::DecodingError);
}

TEST_F(HostControlTest, RegistrationIsSignedAndBoundToTheChallenge) {
    auto challenge = RelayChallenge{1, Bytes(32, 7)};
    auto sent = heartbeat();
    auto encoded = runToEnd(signHostControlRegistration(host.signer(), sent, challenge, controlNow));
    auto registration =
        coding::decodeJSON<HostControlRegistration>(textOf(encoded), host_control::maximumRegistrationBytes);
    // What is sent is already in canonical form, so decoding it and encoding it again gives the
    // same bytes.
    EXPECT_EQ(textOf(encoded), coding::canonicalJSON(registration));
    EXPECT_NO_THROW(registration.request.verify(host.device.publicKey, host.device.id));
    EXPECT_NO_THROW(registration.proof.verify(host.device.publicKey, host.device.id));
    // The proof ties this request to this challenge through the digest and the nonce, so it fits
    // neither another request nor another connection's challenge.
    EXPECT_EQ(registration.proof.payload.requestDigest, PairingCrypto::digest(sent));
    EXPECT_EQ(registration.proof.payload.challenge, challenge.nonce);
    EXPECT_EQ(registration.proof.payload.issuedAt, controlNow);

    // The digest covers the payload alone, not the envelope's signature.
    auto resigned = registration.request;
    resigned.signature = host.sign(sent).signature;
    EXPECT_EQ(makeHostControlProof(resigned.payload, challenge, controlNow).requestDigest,
              registration.proof.payload.requestDigest);
}

TEST_F(HostControlTest, OversizedRegistrationIsNotSent) {
    auto crowded = heartbeat();
    auto& beat = std::get<RendezvousRequest::Heartbeat>(crowded.operation);
    // An address has 39 characters, so 600 candidates take 23,400 bytes for the addresses alone.
    // The excess is reported as capacity on the sending side.
    beat.candidates.assign(600, DirectRouteCandidate{"2600:1234:5678:9abc:def0:1234:5678:9abc", 65535});
    expectPairingError(PairingError::capacity, [&] {
        runToEnd(signHostControlRegistration(host.signer(), crowded, RelayChallenge{1, Bytes(32, 7)}, controlNow));
    });
}

TEST_F(HostControlTest, FirstEventMustBeASmallReady) {
    auto readyEvent = HostControlEvent{ready(controlNow + 60)};
    EXPECT_EQ(readFirstControlEvent(dataOf(readyEvent)).leaseID, lease);
    // A valid event of another type, the right event as text, and an oversized message are all
    // refused; the connection cannot start with anything but ready.
    for (const auto& message :
         {dataOf(HostControlEvent{HostControlEvent::Refresh{}}),
          ControlSocketMessage{MessageKind::text, coding::canonicalJSON(readyEvent)}, data(std::string(4097, ' '))})
        expectPairingError(PairingError::invalidProof, [&] { readFirstControlEvent(message); });
    EXPECT_THROW(readFirstControlEvent(data(R"({"ready":{}})")), coding::DecodingError);
}

TEST_F(HostControlTest, ReadyLeaseRules) {
    // A bad lease raises PeerTLSFailure, which expectPairingError does not cover. ADD_FAILURE
    // reports the case where nothing was thrown.
    auto closes = [&](const HostControlEvent::Ready& r) {
        try {
            acceptReady(r, lease, controlNow);
            ADD_FAILURE() << "accepted";
        } catch (const PeerTLSFailure& failure) {
            EXPECT_EQ(failure.code(), PeerTLSError::closed);
        }
    };
    // The expiry must lie after now and at most 86400 seconds ahead. An expiry equal to now, one
    // second too many and the largest 64-bit value are all refused.
    closes(ready(controlNow));
    closes(ready(controlNow + 86401));
    closes(ready(std::numeric_limits<std::int64_t>::max()));
    auto otherLease = ready(controlNow + 60);
    otherLease.leaseID = UUID::random();
    closes(otherLease);
    // Exactly 86400 seconds is still allowed, and the remaining time is the expiry minus now.
    EXPECT_EQ(acceptReady(ready(controlNow + 86400), lease, controlNow).leaseRemaining, std::chrono::seconds(86400));
}

TEST_F(HostControlTest, ReadyFlagsAreTakenOnlyWhenExactlyOn) {
    // A flag turns on for exactly true, and the carrier for exactly version 1; other values and
    // missing ones mean off without refusing the lease. The private address in the first row is
    // dropped, while the public ones are kept.
    struct Case {
        std::optional<std::string> observed;
        std::optional<bool> sourceObservations;
        std::optional<std::int64_t> carrier;
        std::optional<std::string> expectedAddress;
        bool expectedSource, expectedCarrier;
    } cases[] = {
        {"10.0.0.1", true, 1, std::nullopt, true, true},
        {"203.0.114.7", false, 2, "203.0.114.7", false, false},
        {"2600::1", std::nullopt, std::nullopt, "2600::1", false, false},
        {std::nullopt, true, 1, std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        auto r = ready(controlNow + 60);
        r.observedAddress = c.observed;
        r.sourceObservations = c.sourceObservations;
        r.carrierVersion = c.carrier;
        // Fed from the same input as sourceObservations, so expectedSource serves for both flags.
        r.directIPv6 = c.sourceObservations;
        auto readiness = acceptReady(r, lease, controlNow);
        EXPECT_EQ(readiness.observedAddress, c.expectedAddress);
        EXPECT_EQ(readiness.sourceObservations, c.expectedSource);
        EXPECT_EQ(readiness.directIPv6, c.expectedSource);
        EXPECT_EQ(readiness.carrierSupported, c.expectedCarrier);
    }
}

TEST_F(HostControlTest, LaterEvents) {
    auto signedHeartbeat = host.sign(heartbeat());
    HostPresence presence{signedHeartbeat, lease, controlNow + 60};
    auto published = readLaterControlEvent(dataOf(HostControlEvent{HostControlEvent::Published{presence}}));
    EXPECT_TRUE(std::holds_alternative<HostControlEvent::Published>(published.value));
    // An unknown key beside the event is ignored, so a sender can add fields without breaking this
    // reader.
    EXPECT_TRUE(std::holds_alternative<HostControlEvent::Refresh>(
        readLaterControlEvent(data(R"({"refresh":{},"note":1})")).value));

    // Too large is reported as capacity here, whereas the readers for the challenge and the first
    // event report invalidProof.
    expectPairingError(PairingError::capacity, [&] { readLaterControlEvent(data(std::string(32769, ' '))); });
    auto observation = DirectSourceObservation{signedHeartbeat, "203.0.114.7", controlNow + 10};
    // Undecodable data becomes invalidProof here, unlike in the first-event reader. A second ready
    // and a source observation are well formed but out of place, and a text pong is no event, so a
    // caller has to pick it out beforehand.
    for (const auto& message :
         {data("{}"), data("not json"), data(R"({"refresh":true})"), dataOf(HostControlEvent{ready(controlNow + 60)}),
          dataOf(HostControlEvent{HostControlEvent::SourceObserved{observation}}),
          ControlSocketMessage{MessageKind::text, std::string(host_control::pongText)}})
        expectPairingError(PairingError::invalidProof, [&] { readLaterControlEvent(message); });
}

TEST_F(HostControlTest, PublishedMustAcknowledgeTheAwaitedHeartbeat) {
    auto sent = heartbeat();
    HostPresence presence{host.sign(sent), lease, controlNow + 60};
    EXPECT_NO_THROW(checkPublished(presence, sent, lease));
    // With no heartbeat awaited, even a genuine acknowledgement is refused.
    expectPairingError(PairingError::invalidProof, [&] { checkPublished(presence, std::nullopt, lease); });
    expectPairingError(PairingError::invalidProof, [&] { checkPublished(presence, sent, UUID::random()); });
    auto later = sent;
    // Only the sequence number moves on, from 1 to 2. An acknowledgement of an older heartbeat
    // must not pass for the current one.
    std::get<RendezvousRequest::Heartbeat>(later.operation).sequence += 1;
    expectPairingError(PairingError::invalidProof, [&] { checkPublished(presence, later, lease); });
}

TEST_F(HostControlTest, ProbeAcceptsOnlyItsOwnObservation) {
    auto registered = host.sign(request(RendezvousRequest::ObserveSource{lease, {50000}}));
    // Request and expiry are parameters so that each can be wrong on its own, while the address
    // stays the same.
    auto observed = [&](SignedPairing<RendezvousRequest> request, std::int64_t expiresAt) {
        return dataOf(HostControlEvent{
            HostControlEvent::SourceObserved{DirectSourceObservation{std::move(request), "203.0.114.7", expiresAt}}});
    };
    auto accepted = observed(registered, controlNow + 30);
    EXPECT_EQ(readProbeObservation(accepted, registered, controlNow).address, "203.0.114.7");
    // Only the control connection insists on data messages.
    accepted.kind = MessageKind::text;
    EXPECT_EQ(readProbeObservation(accepted, registered, controlNow).address, "203.0.114.7");

    auto other = host.sign(request(RendezvousRequest::ObserveSource{lease, {50001}}));
    // The first message is in time but answers another request. The next two mark the limits: an
    // expiry equal to now is too early and 31 seconds ahead is too late, while 30 was accepted
    // above.
    for (const auto& message : {observed(other, controlNow + 10), observed(registered, controlNow), observed(registered, controlNow + 31),
                                dataOf(HostControlEvent{HostControlEvent::Refresh{}}),
                                data(std::string(host_control::maximumProbeMessageBytes + 1, ' '))})
        expectPairingError(PairingError::invalidProof, [&] { readProbeObservation(message, registered, controlNow); });
    // An empty message is within the size limit, so it reaches the decoder and fails there.
    EXPECT_THROW(readProbeObservation(data(""), registered, controlNow), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
