/*
 * Tests PairingKeychain through its coroutines, run to completion on the harness's private loop
 * over one in-memory store. The identity test checks that devices, signers and TLS share one key;
 * the rest save and load group bundles through the persistence interface. They compare the raw
 * groups item before and after a refused operation, so that partial writes are caught as well as
 * wrong errors. The last test runs two keychain instances over the same store at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "tests/VantelyAccessClient/Pairing/PairingKeychainTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
using Kind = PairingDevice::Kind;

class PairingKeychainTest : public ::testing::Test {
protected:
    // Declared first because the keychain is built from the harness's store and loop, and the
    // persistence from the keychain; members are initialized in declaration order.
    PairingKeychainHarness harness;
    std::shared_ptr<PairingKeychain> keychain = harness.keychain();
    PairingPersistence persistence = keychain->persistence();

    // Reads the stored bytes directly from the store, without the decoding and verification that a
    // load through the keychain performs.
    std::optional<Bytes> groupsItem() {
        return harness.item(std::string(PairingKeychain::pairingService), std::string(PairingKeychain::groupsAccount));
    }
    // Runs the work to its end and gives the pairing error it threw, or nothing if it succeeded.
    std::optional<PairingError> failureOf(asio::awaitable<void> work) {
        return failureCaseOf<PairingError>([&] { harness.await(std::move(work)); });
    }
};

TEST_F(PairingKeychainTest, TheDeviceSignsWithTheOneDeviceIdentity) {
    auto device = harness.await(keychain->device("Office Mac", Kind::mac));
    EXPECT_EQ(device.name, "Office Mac");
    EXPECT_EQ(device.kind, Kind::mac);
    EXPECT_NO_THROW(device.validate());
    // The name and kind come from the caller, while the id and public key come from the stored
    // identity, so a second call with another name must give the same key.
    auto again = harness.await(keychain->device("Tablet", Kind::iPad));
    EXPECT_EQ(again.id, device.id);
    EXPECT_EQ(again.publicKey, device.publicKey);

    // Every service's keychain signs with the device identity item; none has an identity of its own.
    auto worker = harness.keychain(std::string(PairingKeychain::workerPolicyService));
    EXPECT_EQ(harness.await(worker->device("Office Mac", Kind::mac)).publicKey, device.publicKey);
    auto identity = harness.await(keychain->loadOrCreateIdentity());
    EXPECT_EQ(identity.id, device.id);
    EXPECT_FALSE(harness.item(std::string(PairingKeychain::pairingService), "identity").has_value());

    auto signer = keychain->signer("Office Mac", Kind::mac);
    EXPECT_EQ(harness.await(signer.identity()), device);
    // The genesis names the device as a member, and its signature must verify under that same
    // device's public key and id.
    auto genesis = harness.await(signer.sign(GroupGenesis{UUID::random(), device, UUID::random(), 1'700'000'000}));
    EXPECT_NO_THROW(genesis.verify(device.publicKey, device.id));
    // The keychain returns a DER signature over the raw bytes, so it is decoded before the public
    // key checks it.
    auto signature = harness.await(keychain->sign(bytesOf("bytes")));
    EXPECT_TRUE(crypto::P256PublicKey::fromUncompressed(device.publicKey)
                    .verify(crypto::ECDSASignature::fromDER(signature), bytesOf("bytes")));

    EXPECT_EQ(harness.await(keychain->peerTLSIdentity()).publicKey(), device.publicKey);
}

TEST_F(PairingKeychainTest, TheCoordinatorsStorageReachesTheGroupsItem) {
    EXPECT_FALSE(harness.await(persistence.loadOwner()).has_value());
    EXPECT_TRUE(harness.await(persistence.loadJoined()).empty());
    EXPECT_FALSE(groupsItem().has_value()) << "loading writes nothing";

    auto owner = groupWithChanges(2), joined = groupWithChanges(1), other = groupWithChanges(0);
    harness.await(persistence.saveOwner(owner.bundle));
    harness.await(persistence.saveJoined(joined.bundle));
    EXPECT_EQ(groupOf(*harness.await(persistence.loadOwner())), owner.groupID());
    // Replacing the owner with another group does not drop the old one: it moves to the end of the
    // joined list. Here the owner becomes `other`, and the joined list goes from {joined} to
    // {joined, owner}.
    harness.await(persistence.replaceOwner(other.bundle));

    auto record = harness.await(keychain->loadGroups());
    EXPECT_EQ(record.encoded(), (PairingGroupsRecord{other.bundle, {joined.bundle, owner.bundle}}.encoded()));
    EXPECT_EQ(groupsItem(), record.encoded()) << "stored as canonical JSON";
    // Another instance over the same items sees the same record.
    EXPECT_EQ(harness.await(harness.keychain()->loadGroups()).encoded(), record.encoded());
}

TEST_F(PairingKeychainTest, ARefusedSaveWritesNothing) {
    auto owner = groupWithChanges(2), joined = groupWithChanges(2);
    harness.await(persistence.saveOwner(owner.bundle));
    harness.await(persistence.saveJoined(joined.bundle));
    auto before = groupsItem();
    struct Case {
        const char* label;
        // A function rather than a ready awaitable, so that a case's save is created only when the
        // loop reaches it.
        std::function<asio::awaitable<void>()> save;
        PairingError error;
    };
    // Both stored bundles hold two changes, so a bundle cut to its first change is older and
    // conflicts. The owner can't be switched to another group with saveOwner; that takes
    // replaceOwner, which still refuses an older copy of the same group.
    const Case cases[] = {
        {"a bundle that does not verify", [&] { return persistence.saveJoined(tampered(groupWithChanges(0).bundle)); },
         PairingError::invalidSignature},
        {"an older joined bundle", [&] { return persistence.saveJoined(firstChanges(joined.bundle, 1)); },
         PairingError::conflict},
        {"an owner of another group", [&] { return persistence.saveOwner(joined.bundle); }, PairingError::conflict},
        {"an older owner", [&] { return persistence.replaceOwner(firstChanges(owner.bundle, 1)); },
         PairingError::conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(failureOf(c.save()), c.error);
        EXPECT_EQ(groupsItem(), before);
    }
}

TEST_F(PairingKeychainTest, AThirtyThirdJoinedGroupIsRefused) {
    // Fills the joined list exactly to its limit with separate groups, which must all be accepted;
    // the next new group is the first to be refused.
    for (std::size_t i = 0; i < PairingGroupsRecord::maximumJoined; ++i)
        harness.await(persistence.saveJoined(groupWithChanges(0).bundle));
    auto full = groupsItem();
    EXPECT_EQ(failureOf(persistence.saveJoined(groupWithChanges(0).bundle)), PairingError::capacity);
    EXPECT_EQ(groupsItem(), full);
    EXPECT_EQ(harness.await(persistence.loadJoined()).size(), PairingGroupsRecord::maximumJoined);
}

TEST_F(PairingKeychainTest, AStoredBundleThatNoLongerVerifiesStopsEveryGroupsOperation) {
    auto good = groupWithChanges(1);
    // Only the joined bundle is tampered with; the owner's is good. That loadOwner fails as well
    // shows that the whole record is verified, not just the bundle asked for.
    auto broken = PairingGroupsRecord{good.bundle, {tampered(groupWithChanges(1).bundle)}}.encoded();
    // Added directly to the store, since the keychain refuses to save a bundle that does not
    // verify.
    ASSERT_EQ(harness.store->add(keychain::KeychainItemName(std::string(PairingKeychain::pairingService),
                                                            std::string(PairingKeychain::groupsAccount)),
                                 broken),
              keychain::KeychainStatus::success);
    // Wraps the load to discard its result, as failureOf takes an awaitable without a value. The
    // lambda is kept in a named variable because its coroutine reaches the captures through the
    // lambda object, which must outlive the run.
    auto loadOwner = [&]() -> asio::awaitable<void> { co_await persistence.loadOwner(); };
    auto loadJoined = [&]() -> asio::awaitable<void> { co_await persistence.loadJoined(); };
    EXPECT_EQ(failureOf(loadOwner()), PairingError::invalidSignature);
    EXPECT_EQ(failureOf(loadJoined()), PairingError::invalidSignature);
    EXPECT_EQ(failureOf(persistence.saveOwner(good.bundle)), PairingError::invalidSignature);
    EXPECT_EQ(failureOf(persistence.saveJoined(groupWithChanges(0).bundle)), PairingError::invalidSignature);
    EXPECT_EQ(failureOf(persistence.replaceOwner(good.bundle)), PairingError::invalidSignature);
    // The failed saves neither repair nor replace the broken record.
    EXPECT_EQ(groupsItem(), broken);
}

TEST_F(PairingKeychainTest, InstancesSavingAtOnceLoseNoGroup) {
    // Each instance saves its own group's history, one change at a time,
    // while the other saves its own, and before each save finds its last one
    // still stored: a save that wrote back a record read before the other's
    // save would have taken the other's group back.
    constexpr std::size_t changes = 16;
    // Captures nothing and takes its arguments by value, so the coroutine frame owns them while
    // both runs are in progress.
    auto saveAll = [](std::shared_ptr<PairingKeychain> keychain, GroupBundle bundle) -> asio::awaitable<std::size_t> {
        std::size_t lost = 0;
        // Runs from zero changes up to the full history, so a bundle with 16 changes is saved 17
        // times.
        for (std::size_t i = 0; i <= bundle.changes.size(); ++i) {
            auto record = co_await keychain->loadGroups();
            auto mine = std::find_if(record.joined.begin(), record.joined.end(),
                                     [&](const GroupBundle& stored) { return groupOf(stored) == groupOf(bundle); });
            // Save i stores i changes, so before it the stored bundle must hold i - 1: at i = 3,
            // the two changes of the save before. The first round has no earlier save to look for.
            // The end check comes first, as a missing group has no bundle to look into.
            if (i > 0 && (mine == record.joined.end() || mine->changes.size() != i - 1)) ++lost;
            co_await keychain->saveGroup(firstChanges(bundle, i), false);
        }
        co_return lost;
    };
    // Both runs are spawned before either is waited for, each with its own keychain instance, so
    // their loads and saves can interleave on the one loop.
    auto one = runtime::spawn(harness.loop.executor(), saveAll(harness.keychain(), groupWithChanges(changes).bundle));
    auto other = runtime::spawn(harness.loop.executor(), saveAll(harness.keychain(), groupWithChanges(changes).bundle));
    EXPECT_EQ(harness.loop.wait(one), 0u);
    EXPECT_EQ(harness.loop.wait(other), 0u);
    auto joined = harness.await(persistence.loadJoined());
    ASSERT_EQ(joined.size(), 2u);
    for (const auto& bundle : joined) EXPECT_EQ(bundle.changes.size(), changes);
}

}  // namespace
}  // namespace vantely::testing
