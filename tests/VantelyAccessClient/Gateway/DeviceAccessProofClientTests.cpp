// The controller's half of host admission against offers built here with real
// keys: the host Mac signs a challenge for the channel and sends it with the
// group's current policy; the controller has joined an older revision.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/DeviceAccessProofClient.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessProtocol/HostAccessChecks.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using runtime::testing::endsAborted;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::BufferedGatewayStream;
using testing::failureOf;
using testing::GroupBuilder;
using testing::ScriptedGatewayStream;
using testing::TestDevice;
using Kind = PairingDevice::Kind;

// The client's clock and the challenge's issue time both use this fixed value, so the age of a
// challenge is exact in every case.
constexpr std::int64_t wallNow = 1'800'000'000;

/// The controller's joined groups in memory, with what was read and stored.
struct JoinedGroups {
    // What is saved is kept apart from what is joined: a save does not change the next load, so a
    // test can inspect the writes while the stored groups stay as it set them.
    struct State {
        std::mutex mutex;
        std::vector<GroupBundle> joined;
        std::vector<GroupBundle> saved;
        int loads = 0;
    };
    // Held by shared pointer because the client works on closures made by persistence(). They
    // write to the same state the test reads, and they keep it alive.
    std::shared_ptr<State> state = std::make_shared<State>();

    PairingPersistence persistence() const {
        auto noOwner = []() -> asio::awaitable<std::optional<GroupBundle>> { co_return std::nullopt; };
        // Reading the owner group quietly finds none, but writing one fails the test at once.
        auto ownerUntouched = [](GroupBundle) -> asio::awaitable<void> {
            ADD_FAILURE() << "the owner group is not the proof client's";
            co_return;
        };
        auto load = [state = state]() -> asio::awaitable<std::vector<GroupBundle>> {
            std::lock_guard lock(state->mutex);
            ++state->loads;
            co_return state->joined;
        };
        auto save = [state = state](GroupBundle bundle) -> asio::awaitable<void> {
            std::lock_guard lock(state->mutex);
            state->saved.push_back(std::move(bundle));
            co_return;
        };
        return PairingPersistence(noOwner, ownerUntouched, load, save);
    }
};

// `failure` is "none" on success, otherwise the error type and case, such as
// "PairingError.conflict". `sent` keeps the pieces as the client wrote them.
struct Exchange {
    std::string failure;
    int closes = 0;
    std::vector<Bytes> sent;
};

struct DeviceAccessProofClientTest : ::testing::Test {
    TestLoop loop;
    GroupBuilder group;
    TestDevice controller = TestDevice::make("Tablet", Kind::iPad);
    Bytes channelBinding = PairingCrypto::randomBytes(32);
    JoinedGroups storage;
    GroupBundle joinedRevision;

    void SetUp() override {
        group.append(group.administrator, group.admission(controller.device));
        // The copy has to be taken between the two appends. It admits the controller but is one
        // change behind group.bundle, which gives the success case something newer to store.
        joinedRevision = group.bundle;
        storage.state->joined = {joinedRevision};
        // The host has moved on by one change since the controller joined.
        group.append(group.administrator, group.admission(TestDevice::make("Phone", Kind::iPhone).device));
    }

    DeviceAccessProofClient client() const {
        return DeviceAccessProofClient{controller.signer(), storage.persistence(), [] { return wallNow; }};
    }

    // Who the channel says is at the other end: the administrator's Mac, with the same channel
    // binding that challenge() puts in. A test edits this copy to make the channel and the offer
    // disagree.
    GatewayPeerIdentity host() const {
        const auto& mac = group.administrator.device;
        return GatewayPeerIdentity{group.groupID(), group.hostID, mac.id, mac.publicKey, channelBinding, false};
    }

    // The revision and digest come from the group's current bundle, not from the joined one, so a
    // test that changes the group must do so before calling this. The ID and the random bytes are
    // new on each call.
    HostAccessChallenge challenge() const {
        VerifiedDeviceGroup verified = group.bundle.verify();
        return HostAccessChallenge{UUID::random(),        group.groupID(),         group.hostID,   controller.device.id,
                                   HostAccessRealm::user, verified.revision,       verified.digest,
                                   PairingCrypto::randomBytes(32),                channelBinding, wallNow,
                                   30};
    }

    // The signature covers the challenge, and the policy travels beside it. A test can therefore
    // replace either one and leave the other intact.
    HostAccessOffer offer(const HostAccessChallenge& challenge) const {
        return {group.administrator.sign(challenge), group.bundle};
    }

    // The frame must hold at least the 4 length bytes. The close count and the sent pieces are
    // read after the run has ended, whether it succeeded or failed.
    Exchange authenticate(const Bytes& frame, const GatewayPeerIdentity& peer) {
        // The reader asks for the 4 length bytes first, then for the body.
        ScriptedGatewayStream script({Bytes(frame.begin(), frame.begin() + 4), Bytes(frame.begin() + 4, frame.end())});
        std::string failure = failureOf([&] { loop.run(client().authenticate(script.stream(), peer)); });
        return {failure, script.closeCount(), script.sent()};
    }

    Exchange authenticate(const HostAccessOffer& offer, const GatewayPeerIdentity& peer) {
        return authenticate(testing::frameOf(coding::canonicalJSON(offer)), peer);
    }
};

TEST_F(DeviceAccessProofClientTest, AnswersAGenuineHostAndMovesTheStoredGroupForward) {
    HostAccessChallenge issued = challenge();
    Exchange exchange = authenticate(offer(issued), host());
    // Fatal on failure, as is the size check below, because the rest reads the saved group and the
    // proof.
    ASSERT_EQ(exchange.failure, "none");
    EXPECT_EQ(exchange.closes, 0) << "success leaves the stream to the caller";
    ASSERT_EQ(storage.state->saved.size(), 1u);
    // The digest is that of the host's newer bundle, so the client stored the policy it was
    // offered and not the revision it had joined with.
    EXPECT_EQ(PairingCrypto::digest(storage.state->saved[0]), PairingCrypto::digest(group.bundle));

    // The proof travelled as one frame that the host's own check accepts.
    Bytes sent;
    // The pieces are joined before reading, so the test does not depend on how many writes the
    // client used for its frame.
    for (const auto& piece : exchange.sent) append(sent, piece);
    BufferedGatewayStream reading(sent);
    auto proof = loop.run(receiveFramedJSON<SignedPairing<HostAccessProof>>(reading.stream()));
    EXPECT_EQ(proof.payload.challenge, issued);
    // The host's deadlines use a continuous clock that is separate from wallNow. Both the host
    // state and the pending challenge expire after `now`, so the check is made in time.
    auto now = runtime::ContinuousInstant{} + std::chrono::hours(1);
    HostAdmissionState hostState{group.bundle.verify(), group.hostID, now + std::chrono::seconds(300), 1, 0};
    PendingHostChallenge pending{issued, now + std::chrono::seconds(host_access::challengeLifetimeSeconds)};
    // The check returns the device that proved itself, which has to be the controller's own record
    // from the group.
    EXPECT_EQ(checkHostAccessProof(proof, pending, hostState, channelBinding, now), controller.device);
}

// `change` may edit the offer, the peer and, through the fixture, the stored groups, before the
// exchange runs.
struct Refusal {
    const char* name;
    std::function<void(DeviceAccessProofClientTest&, HostAccessOffer&, GatewayPeerIdentity&)> change;
    const char* failure;
    /// The stored groups are read only after the offer is known to come from the dialled host.
    bool storageRead = true;
};

TEST_F(DeviceAccessProofClientTest, RefusalsCloseTheStreamAndStoreNothing) {
    // Signs the edited challenge again with the host's key. Without this, each edit would also
    // break the signature, and the case would no longer test the edited field.
    auto resign = [](DeviceAccessProofClientTest& t, HostAccessOffer& o, auto edit) {
        HostAccessChallenge c = o.challenge.payload;
        edit(c);
        o.challenge = t.group.administrator.sign(c);
    };
    // The first four cases fail before the stored groups are read. The signature cases keep the
    // default, so their error appears only after that read. A challenge issued 30 before wallNow
    // is already stale, which makes the lower limit exclusive; one issued 31 after it lies too far
    // in the future.
    const Refusal refusals[] = {
        {"hostKeyDiffersFromItsMemberRecord",
         [](auto&, auto&, auto& peer) { peer.publicKey = TestDevice::make("Impostor").device.publicKey; },
         "PairingError.unauthorized", false},
        {"hostDeviceIsAnotherMember", [](auto&, auto&, auto& peer) { peer.deviceID = UUID::random(); },
         "PairingError.unauthorized", false},
        {"wrongGroup", [](auto&, auto&, auto& peer) { peer.groupID = UUID::random(); }, "PairingError.unauthorized",
         false},
        {"challengeForAnotherHost",
         [&](auto& t, auto& o, auto&) { resign(t, o, [](auto& c) { c.hostID = UUID::random(); }); },
         "PairingError.unauthorized", false},
        {"staleChallenge", [&](auto& t, auto& o, auto&) { resign(t, o, [](auto& c) { c.issuedAt = wallNow - 30; }); },
         "PairingError.unauthorized"},
        {"futureChallenge", [&](auto& t, auto& o, auto&) { resign(t, o, [](auto& c) { c.issuedAt = wallNow + 31; }); },
         "PairingError.unauthorized"},
        {"otherChannel", [](auto&, auto&, auto& peer) { peer.channelBinding = PairingCrypto::randomBytes(32); },
         "PairingError.unauthorized"},
        {"challengeForAnotherDevice",
         [&](auto& t, auto& o, auto&) { resign(t, o, [](auto& c) { c.deviceID = UUID::random(); }); },
         "PairingError.unauthorized"},
        {"policyOlderThanStored",
         [](auto& t, auto& o, auto&) {
             // The controller already holds the newest bundle while the offer carries the older
             // one. Accepting it would move the stored group backward, so the result is a conflict
             // and not a plain refusal.
             t.storage.state->joined = {t.group.bundle};
             o.policy = t.joinedRevision;
         },
         "PairingError.conflict"},
        {"groupNeverJoined", [](auto& t, auto&, auto&) { t.storage.state->joined.clear(); },
         "PairingError.unauthorized"},
        {"badSignature", [](auto&, auto& o, auto&) { o.challenge.signature.back() ^= 0x01; },
         "PairingError.invalidSignature"},
        {"signedByAnotherMember",
         [](auto& t, auto& o, auto&) { o.challenge = t.controller.sign(o.challenge.payload); },
         "PairingError.invalidSignature"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Earlier cases replace or clear the joined groups, so each case starts from the older
        // revision with the load count at zero. The saved list is not reset, because it must stay
        // empty through the whole table.
        storage.state->joined = {joinedRevision};
        storage.state->loads = 0;
        // A new offer and peer for each case, so that one case's edits cannot reach the next.
        HostAccessOffer refused = offer(challenge());
        GatewayPeerIdentity peer = host();
        refusal.change(*this, refused, peer);
        Exchange exchange = authenticate(refused, peer);
        EXPECT_EQ(exchange.failure, refusal.failure);
        EXPECT_EQ(exchange.closes, 1);
        // No proof may leave the controller when the exchange is refused.
        EXPECT_TRUE(exchange.sent.empty());
        EXPECT_TRUE(storage.state->saved.empty());
        // Compares whether storage was read at all, not how many times.
        EXPECT_EQ(storage.state->loads > 0, refusal.storageRead);
    }
}

TEST_F(DeviceAccessProofClientTest, AControllerRemovedFromThePolicyDoesNotStoreIt) {
    auto controllerID = controller.device.id;
    // The revocation is appended before challenge() and offer() are called, so both describe the
    // new revision consistently and the controller's removal is the reason for the refusal. The
    // group stored earlier is left as it was.
    group.append(group.administrator, PolicyMutation::Revoke{controllerID});
    Exchange exchange = authenticate(offer(challenge()), host());
    EXPECT_EQ(exchange.failure, "PairingError.unauthorized");
    EXPECT_EQ(exchange.closes, 1);
    EXPECT_TRUE(storage.state->saved.empty());
}

TEST_F(DeviceAccessProofClientTest, AnUnreadableOfferClosesTheStream) {
    // The frame is well formed and holds valid JSON, but the challenge is a number. That is
    // reported as a gateway frame error, not a pairing error, and storage is not touched.
    Exchange exchange = authenticate(testing::frameOf("{\"challenge\":1}"), host());
    EXPECT_EQ(exchange.failure, "GatewayError.invalidFrame");
    EXPECT_EQ(exchange.closes, 1);
    EXPECT_EQ(storage.state->loads, 0);
}

TEST_F(DeviceAccessProofClientTest, CancellingWhileWaitingForTheOfferClosesTheStream) {
    ScriptedGatewayStream silent;
    auto task = runtime::spawn(loop.executor(), client().authenticate(silent.stream(), host()));
    // The cancel must arrive while the client is waiting for its first read. Sent earlier, it
    // could end the task before the stream was in use, and the close would prove nothing about a
    // waiting client.
    waitUntil([&] { return silent.asked().size() == 1; }, "offer awaited");
    task.cancel();
    EXPECT_TRUE(endsAborted(loop, task));
    EXPECT_GE(silent.closeCount(), 1);
    EXPECT_TRUE(storage.state->saved.empty());
}

}  // namespace
}  // namespace vantely
