/*
 * Tests what a device accepts from the rendezvous service and the relay: observed source
 * addresses, responses, relay allocations, and the challenge, join and ready messages. The first
 * fixture builds signed requests around one host, route and lease; the second adds a session and
 * the connect request that an allocation must echo. Tests start from a valid value, break one
 * thing and expect a particular error. Time is passed in as a number, so the edges of each window
 * are tested to the second.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using testing::expectPairingError;
using testing::TestDevice;

constexpr std::int64_t relayNow = 1'700'000'000;

struct RendezvousTest : ::testing::Test {
    TestDevice host = TestDevice::make("Studio Mac");
    TestDevice controller = TestDevice::make("Tablet", PairingDevice::Kind::iPad);
    // Reads host, so it must stay declared after it: members are initialised in declaration order.
    AccessRoute route{AccessRoute::Paired{UUID::random(), host.device.id}};
    UUID lease = UUID::random();

    // Each call draws a new random UUID, so two requests built from the same arguments still have
    // different digests. Keep the returned request when a later step has to match it.
    RendezvousRequest request(const TestDevice& device, RendezvousRequest::Operation operation,
                              std::int64_t issuedAt = relayNow) const {
        return {route, device.device, std::move(operation), issuedAt, UUID::random(), std::nullopt, std::nullopt};
    }

    // The host signs whatever ports and issue time it is given, so a bad value is refused for
    // breaking a rule and not for a bad signature. Address and expiry lie outside the signed
    // request.
    DirectSourceObservation observation(std::vector<std::uint16_t> ports, std::int64_t issuedAt = relayNow,
                                        std::int64_t expiresAt = relayNow + 30, std::string address = "203.0.114.7") const {
        auto signedRequest =
            host.sign(request(host, RendezvousRequest::ObserveSource{lease, std::move(ports)}, issuedAt));
        return {signedRequest, std::move(address), expiresAt};
    }

    // Route, host and lease are the ones the observation was built with, so only the observation
    // and the time can cause a refusal.
    std::vector<DirectRouteCandidate> candidates(const DirectSourceObservation& observed, std::int64_t at = relayNow) const {
        return observed.candidates(route, host.device, lease, at);
    }
};

TEST_F(RendezvousTest, ObservationYieldsOneCandidatePerPortInOrder) {
    // Eight ports is the largest count accepted, since nine are refused below, and the list holds
    // both ends of the range, 49152 and 65535. It is deliberately unsorted at the front, so a
    // result in sorted order would fail.
    std::vector<std::uint16_t> ports{65535, 49152, 50000, 50001, 50002, 50003, 50004, 60000};
    auto proven = candidates(observation(ports));
    ASSERT_EQ(proven.size(), 8u);
    for (std::size_t i = 0; i < ports.size(); ++i)
        EXPECT_EQ(proven[i], (DirectRouteCandidate{"203.0.114.7", ports[i]}));
}

// The expiry must be later than the current time and at most 30 s after the issue. Issued 29 s ago
// with 1 s left makes exactly 30 and passes; issued 10 s ago with 21 s left makes 31 and fails. An
// expiry equal to the issue time is accepted while both lie ahead, but one before the issue is
// not.
TEST_F(RendezvousTest, ObservationRules) {
    struct Case {
        const char* name;
        std::function<DirectSourceObservation()> make;
        std::int64_t at;
        bool accepted;
    } cases[] = {
        {"nine ports",
         [&] {
             return observation({50000, 50001, 50002, 50003, 50004, 50005, 50006, 50007, 50008});
         },
         relayNow, false},
        {"no ports", [&] { return observation({}); }, relayNow, false},
        {"repeated port",
         [&] {
             return observation({50000, 50000});
         },
         relayNow, false},
        {"one low port",
         [&] {
             // 49151 is one below the lowest accepted port. A single bad port refuses the whole
             // observation, even though 50000 alone would pass.
             return observation({50000, 49151});
         },
         relayNow, false},
        {"private address", [&] { return observation({50000}, relayNow, relayNow + 30, "192.168.1.2"); }, relayNow, false},
        // Its expiry cannot lie both after relayNow and within 30 s of its issue.
        {"issued 30 s ago", [&] { return observation({50000}, relayNow - 30, relayNow); }, relayNow, false},
        {"issued 29 s ago", [&] { return observation({50000}, relayNow - 29, relayNow + 1); }, relayNow, true},
        {"issued 30 s ahead", [&] { return observation({50000}, relayNow + 30, relayNow + 30); }, relayNow, true},
        {"issued 31 s ago", [&] { return observation({50000}, relayNow - 31, relayNow + 1); }, relayNow, false},
        {"issued 31 s ahead", [&] { return observation({50000}, relayNow + 31, relayNow + 30); }, relayNow, false},
        {"expires relayNow", [&] { return observation({50000}, relayNow, relayNow); }, relayNow, false},
        {"expires in 30 s", [&] { return observation({50000}, relayNow, relayNow + 30); }, relayNow, true},
        {"expires 31 s after issue", [&] { return observation({50000}, relayNow - 10, relayNow + 21); }, relayNow, false},
        {"negative relayNow", [&] { return observation({50000}, -1, 10); }, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto observed = c.make();
        if (c.accepted)
            EXPECT_NO_THROW(candidates(observed, c.at));
        else
            expectPairingError(PairingError::invalidProof, [&] { candidates(observed, c.at); });
    }
}

TEST_F(RendezvousTest, ObservationMustComeFromTheExpectedHostAndLease) {
    auto observed = observation({50000});
    // The same host on a different route: the signed request names the paired route, so it proves
    // nothing for a temporary one.
    expectPairingError(PairingError::invalidProof, [&] {
        observed.candidates(AccessRoute{AccessRoute::Temporary{UUID::random(), host.device.id}}, host.device, lease,
                            relayNow);
    });
    expectPairingError(PairingError::invalidProof,
                       [&] { observed.candidates(route, host.device, UUID::random(), relayNow); });

    // Another device's key bytes under the host's identifier are refused before any signature check.
    auto foreignKey = observation({50000});
    foreignKey.request.payload.device.publicKey = controller.device.publicKey;
    expectPairingError(PairingError::invalidProof, [&] { candidates(foreignKey); });

    auto heartbeat = observed;
    // This request is properly signed by the host and names the right lease, so the kind of
    // operation alone is what gets it refused.
    heartbeat.request = host.sign(request(host, RendezvousRequest::Heartbeat{lease, 1, {}}));
    expectPairingError(PairingError::invalidProof, [&] { candidates(heartbeat); });

    auto tampered = observed;
    // The content still matches what is expected, so the check gets as far as the signature and
    // reports that error instead of invalidProof.
    tampered.request.signature.back() ^= 1;
    expectPairingError(PairingError::invalidSignature, [&] { candidates(tampered); });
}

TEST_F(RendezvousTest, ResponseMustAnswerTheRequestSent) {
    auto sent = request(controller, RendezvousRequest::Resolve{});
    RendezvousResponse ok{PairingCrypto::digest(sent), RendezvousResponse::Ok{}};
    EXPECT_TRUE(std::holds_alternative<RendezvousResponse::Ok>(ok.answering(sent)));
    // This request has the same device, route and operation as the one sent. Only its random UUID
    // differs, which is enough to change the digest and refuse the answer.
    expectPairingError(PairingError::invalidProof,
                       [&] { ok.answering(request(controller, RendezvousRequest::Resolve{})); });
    // A failure that carries the right digest is thrown as its own error, so the caller sees
    // capacity and not a returned value.
    RendezvousResponse failure{PairingCrypto::digest(sent), RendezvousResponse::Failure{PairingError::capacity}};
    expectPairingError(PairingError::capacity, [&] { failure.answering(sent); });
}

struct RelayTest : RendezvousTest {
    UUID session = UUID::random();
    // Kept as a member because the allocation has to echo this very request; building it anew in
    // check() would give another UUID and so a mismatch. It reads session, which must be declared
    // first.
    RendezvousRequest connect = request(controller, RendezvousRequest::Connect{session});

    RelayAllocation allocation() const {
        // The presence lasts 90 s and the allocation below 60 s, the longest times accepted: 91
        // and 61 are refused in the table of changes.
        HostPresence presence{host.sign(request(host, RendezvousRequest::Heartbeat{lease, 4, {}})), lease, relayNow + 90};
        // Each route index owns four consecutive relay shards, and this picks the last of them:
        // index 1 gives 4 * 1 + 3 = 7.
        std::int64_t shard = route.shardIndex() * 4 + 3;
        return {controller.sign(connect),
                presence,
                session,
                RelayRole::controller,
                Bytes(32, 1),
                1,
                relayNow + 60,
                shard,
                std::nullopt,
                std::nullopt};
    }

    // The expected values come from the fixture and never from the allocation under test, so a
    // change to the allocation cannot alter what it is compared with.
    void check(const RelayAllocation& granted) const {
        checkRelayAllocation(granted, {route, session, connect, host.device}, relayNow);
    }
};

// Shows that the unchanged allocation passes. Without this, the refusals in the next test could
// have some other cause than the change they name.
TEST_F(RelayTest, ControllerAcceptsAMatchingAllocation) { EXPECT_NO_THROW(check(allocation())); }

TEST_F(RelayTest, ControllerRefusesAllocationsThatBreakARule) {
    using Change = std::function<void(RelayAllocation&)>;
    TestDevice stranger = TestDevice::make("Stranger");
    // Each entry spoils one aspect of a valid allocation. Adding 4 modulo 16 moves the shard to
    // the same place in the next route index's group, so 7 becomes 11 and 15 wraps to 3: still in
    // range, but wrong for this route.
    const std::pair<const char*, Change> changes[] = {
        {"host role", [](auto& a) { a.role = RelayRole::host; }},
        {"other session", [](auto& a) { a.sessionID = UUID::random(); }},
        {"short ticket", [](auto& a) { a.ticket.pop_back(); }},
        {"shard 16", [](auto& a) { a.relayShard = 16; }},
        {"negative shard", [](auto& a) { a.relayShard = -1; }},
        {"shard of another route", [](auto& a) { a.relayShard = (a.relayShard + 4) % 16; }},
        {"expires relayNow", [](auto& a) { a.expiresAt = relayNow; }},
        {"expires in 61 s", [](auto& a) { a.expiresAt = relayNow + 61; }},
        {"echo of another request", [](auto& a) { a.request.payload.nonce = UUID::random(); }},
        {"echo for another route",
         [](auto& a) {
             a.request.payload.route = AccessRoute{AccessRoute::Paired{UUID::random(), UUID::random()}};
         }},
        {"presence signed by a stranger",
         [&](auto& a) { a.presence.request = stranger.sign(a.presence.request.payload); }},
        {"presence signature tampered", [](auto& a) { a.presence.request.signature.back() ^= 1; }},
        {"presence expires in 91 s", [](auto& a) { a.presence.expiresAt = relayNow + 91; }},
        {"presence expired", [](auto& a) { a.presence.expiresAt = relayNow; }},
    };
    for (const auto& [name, change] : changes) {
        // Built anew for each entry so that changes do not pile up.
        auto granted = allocation();
        change(granted);
        SCOPED_TRACE(name);
        // A presence with a bad signature also ends as invalidProof here, unlike the tampered
        // observation, which gives invalidSignature.
        expectPairingError(PairingError::invalidProof, [&] { check(granted); });
    }
}

TEST_F(RelayTest, RelayShardServesItsQuarterOfRoutes) {
    // The shard index depends on the route, so these identifiers are fixed, not random. The
    // assertion below stops the test if the index is not 1, because the range 4 to 7 follows from
    // it.
    AccessRoute shardOne{AccessRoute::Paired{*UUID::parse("00000000-0000-0000-0000-000000000000"),
                                             *UUID::parse("00000000-0000-0000-0000-000000000001")}};
    ASSERT_EQ(shardOne.shardIndex(), 1);
    auto granted = allocation();
    // Runs one step past each end of the valid range 0 to 15.
    for (std::int64_t shard = -1; shard <= 16; ++shard) {
        granted.relayShard = shard;
        EXPECT_EQ(granted.servesShardOf(shardOne), shard >= 4 && shard <= 7) << shard;
    }
}

TEST_F(RelayTest, ChallengeVersionIsTheSocketsOwn) {
    Bytes nonce(32, 3);
    auto relayChallenge = coding::canonicalJSON(RelayChallenge::fromNonce(nonce));
    // Same nonce under the other socket's version, so in the refusals below the version is the
    // only difference.
    auto controlChallenge = coding::canonicalJSON(RelayChallenge{RelayChallenge::hostControlVersion, nonce});
    EXPECT_EQ(RelayChallenge::read(relayChallenge, RelayChallenge::relaySocketVersion).nonce, nonce);
    EXPECT_EQ(RelayChallenge::read(controlChallenge, RelayChallenge::hostControlVersion).nonce, nonce);
    expectPairingError(PairingError::invalidProof,
                       [&] { RelayChallenge::read(controlChallenge, RelayChallenge::relaySocketVersion); });
    expectPairingError(PairingError::invalidProof,
                       [&] { RelayChallenge::read(relayChallenge, RelayChallenge::hostControlVersion); });
    // Length is tested before decoding. Blanks are not valid JSON either, yet the error is
    // invalidProof, while short undecodable text gives a DecodingError.
    expectPairingError(PairingError::invalidProof,
                       [&] { RelayChallenge::read(std::string(4097, ' '), RelayChallenge::relaySocketVersion); });
    for (const char* undecodable : {"{", ""})
        EXPECT_THROW(RelayChallenge::read(undecodable, RelayChallenge::relaySocketVersion), coding::DecodingError);
}

TEST_F(RelayTest, JoinCopiesTheAllocationAndMarksOnlyReattachments) {
    auto granted = allocation();
    auto challenge = RelayChallenge::fromNonce(Bytes(32, 4));
    auto first = RelayJoin::answering(granted, challenge, relayNow, false);
    EXPECT_EQ(first.sessionID, session);
    EXPECT_EQ(first.ticket, granted.ticket);
    EXPECT_EQ(first.challenge, challenge.nonce);
    // A first join leaves the key out instead of writing false.
    EXPECT_EQ(coding::encode(first).count("reattaching"), 0u);
    EXPECT_EQ(coding::encode(RelayJoin::answering(granted, challenge, relayNow, true))["reattaching"], true);

    expectPairingError(PairingError::invalidProof, [&] {
        // The nonce is right and only the version is wrong, so answering() has to check the
        // version itself and cannot count on read() having done so.
        RelayJoin::answering(granted, RelayChallenge{RelayChallenge::hostControlVersion, challenge.nonce}, relayNow, false);
    });
    // Shortens the ticket to 31 bytes. This comes last because the calls above need the allocation
    // intact.
    granted.ticket.pop_back();
    expectPairingError(PairingError::invalidProof, [&] { RelayJoin::answering(granted, challenge, relayNow, false); });
}

// The epoch belongs to the carrier: with carrier version 1 it must be present and at most 10000.
// Reattaching also needs an epoch of at least 1, so 0 is fine for a first attachment but not for a
// later one, and it is refused without a carrier or under version 2.
TEST_F(RelayTest, ReadyRules) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> carrierVersion;
        std::int64_t window;
        std::optional<std::uint64_t> epoch;
        bool reattaching, accepted;
    } cases[] = {
        {"plain", std::nullopt, 16, std::nullopt, false, true},
        {"window 15", std::nullopt, 15, std::nullopt, false, false},
        {"carrier with epoch", 1, 16, 0, false, true},
        {"carrier without epoch", 1, 16, std::nullopt, false, false},
        {"epoch 10000", 1, 16, 10000, false, true},
        {"epoch 10001", 1, 16, 10001, false, false},
        {"reattach with epoch 0", 1, 16, 0, true, false},
        {"reattach with epoch 1", 1, 16, 1, true, true},
        {"reattach without carrier", std::nullopt, 16, 1, true, false},
        {"reattach under carrier version 2", 2, 16, 1, true, false},
    };
    for (const auto& c : cases) {
        auto granted = allocation();
        granted.carrierVersion = c.carrierVersion;
        RelayReady ready{session, c.window, c.epoch};
        SCOPED_TRACE(c.name);
        // Accepted rows go through JSON and read(), which covers the encoding as well; refused
        // rows call check() directly on the value.
        if (c.accepted)
            EXPECT_NO_THROW(RelayReady::read(coding::canonicalJSON(ready), granted, c.reattaching));
        else
            expectPairingError(PairingError::invalidProof, [&] { ready.check(granted, c.reattaching); });
    }
    expectPairingError(PairingError::invalidProof, [&] {
        // These are the values of the accepted "plain" row, so the foreign session is the sole
        // reason for refusal.
        RelayReady{UUID::random(), 16, std::nullopt}.check(allocation(), false);
    });
    expectPairingError(PairingError::invalidProof,
                       [&] { RelayReady::read(std::string(4097, ' '), allocation(), false); });
    EXPECT_THROW(RelayReady::read("", allocation(), false), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
