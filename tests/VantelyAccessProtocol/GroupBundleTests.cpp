
/*
 * Checks how a signed group history is judged: verify() takes a genesis and the changes after it
 * and yields a revision, members, host grants and a digest, or fails with a specific PairingError.
 * The tests work on one GroupBuilder held by the fixture, and admit() extends its chain with a
 * signed admission, so later steps build on what earlier ones appended. Rejection cases mostly
 * copy the bundle and push one bad change onto the copy, which leaves the shared chain valid for
 * the next case. Order matters, since a change names the revision and digest it follows.
 */
#include "Platform/Coding/Codec.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using testing::expectPairingError;
using testing::GroupBuilder;
using testing::TestDevice;
using Kind = PairingDevice::Kind;

// GoogleTest builds a new fixture object for each test, so the group starts again from its
// genesis, with the administrator's Mac as sole member and as the device behind group.hostID.
struct GroupBundleTest : ::testing::Test {
    GroupBuilder group;

    // Returns the device together with its signing key, so a test can later sign as that member.
    // The admission is signed by the administrator, who must still be a member for the chain to
    // verify.
    TestDevice admit(std::string name, Kind kind = Kind::iPad) {
        auto device = TestDevice::make(std::move(name), kind);
        group.append(group.administrator, group.admission(device.device));
        return device;
    }
};

TEST_F(GroupBundleTest, BundleWithoutChangesIsRevisionOne) {
    auto verified = group.bundle.verify();
    // The genesis counts as revision 1, so n changes give revision n + 1: none gives 1 here, two
    // admissions give 3, and 128 changes give 129 further down.
    EXPECT_EQ(verified.revision, 1u);
    EXPECT_EQ(verified.members, std::vector<PairingDevice>{group.administrator.device});
    EXPECT_TRUE(verified.hostGrants.empty());
    // The expected text is put together by hand, keys in sorted order and without spaces, so a
    // change to the canonical encoding fails here even if verify() and PairingCrypto::digest still
    // agree with each other.
    EXPECT_EQ(verified.digest, crypto::sha256(viewOf(R"({"changes":[],"genesis":)" +
                                                      coding::canonicalJSON(group.bundle.genesis) + "}")));
    EXPECT_EQ(verified.digest, PairingCrypto::digest(group.bundle));
}

TEST_F(GroupBundleTest, AdmissionsGrantHostsByKind) {
    auto tablet = admit("Tablet", Kind::iPad);
    auto studio = admit("Studio", Kind::mac);
    auto verified = group.bundle.verify();
    EXPECT_EQ(verified.revision, 3u);
    EXPECT_EQ(verified.members.size(), 3u);
    // An iPad is granted the group's host, while a Mac is granted its own device id because it
    // serves as a host itself.
    EXPECT_EQ(verified.hostGrants.at(tablet.device.id), group.hostID);
    EXPECT_EQ(verified.hostGrants.at(studio.device.id), studio.device.id);
    EXPECT_EQ(verified.macMembers().size(), 2u);
    EXPECT_EQ(verified.hostDevice(group.hostID), group.administrator.device);
    EXPECT_EQ(verified.hostDevice(studio.device.id), studio.device);
    // The tablet's grant names group.hostID, yet it may reach the studio Mac too, so the grant is
    // not the limit of what a member may access.
    EXPECT_TRUE(verified.authorizes(tablet.device, studio.device.id));
    EXPECT_EQ(verified.digest, PairingCrypto::digest(group.bundle));

    // Same id, name and kind but another key: authorizes() has to compare the key as well, or
    // knowing a member's id would be enough.
    PairingDevice wrongKey = tablet.device;
    wrongKey.publicKey = TestDevice::make("x").device.publicKey;
    EXPECT_FALSE(verified.authorizes(wrongKey, group.hostID));
    EXPECT_FALSE(verified.authorizes(tablet.device, tablet.device.id));  // names no Mac
}

TEST_F(GroupBundleTest, HoldsAtMost128Changes) {
    auto tablet = admit("Tablet");
    // The admission above is change 1 and the loop adds 127 more, which makes 128. Odd rounds
    // revoke and even rounds readmit, so the chain ends on a revocation at i = 127.
    for (int i = 1; i < 128; ++i) {
        // Alternate revocation and readmission so every change is valid.
        if (i % 2) group.append(group.administrator, PolicyMutation::Revoke{tablet.device.id});
        else group.append(group.administrator, group.admission(tablet.device));
    }
    ASSERT_EQ(group.bundle.changes.size(), 128u);
    EXPECT_EQ(group.bundle.verify().revision, 129u);

    auto overfull = group.bundle;
    // A repeated revocation would also break the chain, so getting capacity instead of conflict
    // shows that the count is tested first.
    overfull.changes.push_back(overfull.changes.back());  // not even examined
    expectPairingError(PairingError::capacity, [&] { overfull.verify(); });
}

TEST_F(GroupBundleTest, BrokenChainsConflict) {
    admit("Tablet");
    auto verified = group.bundle.verify();
    // Takes a complete PolicyMutation, so a case can put in a wrong group, revision or digest
    // under a genuine administrator signature. Working on a copy keeps the cases independent.
    auto sign = [&](PolicyMutation change) {
        auto bundle = group.bundle;
        bundle.changes.push_back(group.administrator.sign(std::move(change)));
        return bundle;
    };
    PolicyMutation::Change dissolve = PolicyMutation::Dissolve{};
    // After one admission the verified revision is 2, so the first case names 1. Each case spoils
    // a single chain field and leaves the other two right.
    struct Case {
        const char* what;
        PolicyMutation change;
    } cases[] = {
        {"old revision", {group.groupID(), verified.revision - 1, verified.digest, dissolve}},
        {"revision zero", {group.groupID(), 0, verified.digest, dissolve}},
        {"other digest", {group.groupID(), verified.revision, Bytes(32, 0), dissolve}},
        {"other group", {UUID::random(), verified.revision, verified.digest, dissolve}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bundle = sign(c.change);
        expectPairingError(PairingError::conflict, [&] { bundle.verify(); });
    }
    // Control case: the same dissolve with all three chain fields right is accepted, so the
    // refusals above come from those fields and not from the change itself.
    EXPECT_NO_THROW(sign({group.groupID(), verified.revision, verified.digest, dissolve}).verify());
}

TEST_F(GroupBundleTest, AdmissionRules) {
    auto member = admit("Member", Kind::iPhone);
    auto tablet = TestDevice::make("Tablet", Kind::iPad);
    auto studio = TestDevice::make("Studio", Kind::mac);
    // The last field of an admission is the host being granted. The final two cases reuse a
    // member's key and a member's id separately, so one check cannot cover for the other.
    struct Case {
        const char* what;
        PolicyMutation::Admit admission;
    } cases[] = {
        {"tablet granted its own id", {UUID::random(), UUID::random(), tablet.device, tablet.device.id}},
        {"mac granted the group's host", {UUID::random(), UUID::random(), studio.device, group.hostID}},
        {"mac with the group's host id",
         {UUID::random(), UUID::random(), PairingDevice{group.hostID, "Twin", Kind::mac, studio.device.publicKey},
          group.hostID}},
        {"second key of a member", group.admission(PairingDevice{UUID::random(), "Copy", Kind::iPad,
                                                                 member.device.publicKey})},
        {"member id again", group.admission(PairingDevice{member.device.id, "Again", Kind::iPhone,
                                                          tablet.device.publicKey})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bundle = group.bundle;
        // nextChange() gives the change its proper place in the chain, so the conflict is due to
        // the admission and not to a stale revision or digest.
        bundle.changes.push_back(group.administrator.sign(group.nextChange(c.admission)));
        expectPairingError(PairingError::conflict, [&] { bundle.verify(); });
    }

    // An empty device name makes the admission malformed, which is reported as invalidProof,
    // unlike a well-formed device that clashes with the group.
    auto badName = group.admission(PairingDevice{UUID::random(), "", Kind::iPad, tablet.device.publicKey});
    auto bundle = group.bundle;
    bundle.changes.push_back(group.administrator.sign(group.nextChange(badName)));
    expectPairingError(PairingError::invalidProof, [&] { bundle.verify(); });
}

TEST_F(GroupBundleTest, HoldsAtMost32Members) {
    // The administrator is the first member, so 31 admissions fill the group to 32. That is only
    // 31 changes, far below the limit of 128, so the next refusal is about members.
    for (int i = 1; i < 32; ++i) admit("Device " + std::to_string(i));
    EXPECT_EQ(group.bundle.verify().members.size(), 32u);
    auto extra = TestDevice::make("One too many");
    auto bundle = group.bundle;
    bundle.changes.push_back(group.administrator.sign(group.nextChange(group.admission(extra.device))));
    expectPairingError(PairingError::conflict, [&] { bundle.verify(); });
}

TEST_F(GroupBundleTest, OnlyCurrentMembersSign) {
    auto tablet = admit("Tablet");
    group.append(tablet, PolicyMutation::Revoke{tablet.device.id});  // a member may revoke itself
    auto afterRevoke = group.bundle;
    // The tablet's key is genuine and the chain fields are right, but it was revoked one change
    // earlier: a signer must be a member at the point where its change stands.
    afterRevoke.changes.push_back(tablet.sign(group.nextChange(PolicyMutation::Dissolve{})));
    expectPairingError(PairingError::unauthorized, [&] { afterRevoke.verify(); });

    auto stranger = group.bundle;
    // Even the administrator cannot revoke an id that belongs to no member, and the error is
    // unauthorized rather than conflict.
    stranger.changes.push_back(group.administrator.sign(group.nextChange(PolicyMutation::Revoke{UUID::random()})));
    expectPairingError(PairingError::unauthorized, [&] { stranger.verify(); });

    group.append(group.administrator, PolicyMutation::Dissolve{});
    EXPECT_TRUE(group.bundle.verify().isEmpty());
    auto afterDissolve = group.bundle;
    // Dissolving leaves no members, so the administrator's own signature no longer counts either.
    afterDissolve.changes.push_back(group.administrator.sign(group.nextChange(PolicyMutation::Dissolve{})));
    expectPairingError(PairingError::unauthorized, [&] { afterDissolve.verify(); });
}

TEST_F(GroupBundleTest, ForgedChangeFailsVerification) {
    auto tablet = admit("Tablet");
    // The payload is swapped after signing while the old signature and chain fields stay, so the
    // signature check has to catch it.
    group.bundle.changes.back().payload.change = PolicyMutation::Dissolve{};
    expectPairingError(PairingError::invalidSignature, [&] { group.bundle.verify(); });
}

TEST_F(GroupBundleTest, RevokingTheAdministratorLeavesTheHostWithoutAMac) {
    auto tablet = admit("Tablet");
    // An ordinary iPad member may revoke the administrator. The host then has no Mac behind it, so
    // hostDevice() is empty and access is refused, although the tablet is still a member.
    group.append(tablet, PolicyMutation::Revoke{group.administrator.device.id});
    auto verified = group.bundle.verify();
    EXPECT_EQ(verified.members, std::vector<PairingDevice>{tablet.device});
    EXPECT_FALSE(verified.hostDevice(group.hostID).has_value());
    EXPECT_FALSE(verified.authorizes(tablet.device, group.hostID));
}

TEST_F(GroupBundleTest, EnsureExtends) {
    auto start = group.bundle;
    admit("Tablet");
    auto later = group.bundle;
    // The candidate comes first and the known history second. Equal histories pass, but a shorter
    // candidate is a conflict because it would roll changes back.
    EXPECT_NO_THROW(GroupBundle::ensureExtends(later, start));
    EXPECT_NO_THROW(GroupBundle::ensureExtends(later, later));
    expectPairingError(PairingError::conflict, [&] { GroupBundle::ensureExtends(start, later); });

    auto resigned = later;
    // Relies on two signatures over the same payload differing. Changes are compared with their
    // signatures, whereas for the genesis below a new signature over the same payload is accepted.
    resigned.changes[0] = group.administrator.sign(resigned.changes[0].payload);  // same payload, new signature
    expectPairingError(PairingError::conflict, [&] { GroupBundle::ensureExtends(resigned, later); });

    auto otherGenesisSignature = start;
    otherGenesisSignature.genesis = group.administrator.sign(start.genesis.payload);
    EXPECT_NO_THROW(GroupBundle::ensureExtends(otherGenesisSignature, start));

    GroupBuilder unrelated;
    expectPairingError(PairingError::conflict, [&] { GroupBundle::ensureExtends(unrelated.bundle, start); });
}

TEST_F(GroupBundleTest, RoundTripsThroughJSON) {
    admit("Tablet");
    auto text = coding::canonicalJSON(group.bundle);
    auto decoded = coding::decodeJSON<GroupBundle>(text, 1 << 20);
    EXPECT_EQ(decoded.verify(), group.bundle.verify());
    // Encoding again must give the same bytes, because the bundle's digest is taken over this
    // text.
    EXPECT_EQ(coding::canonicalJSON(decoded), text);
    EXPECT_THROW(coding::decodeJSON<GroupBundle>(R"({"genesis":{}})", 1024), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
