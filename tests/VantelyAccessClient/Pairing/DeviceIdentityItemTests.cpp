/*
 * Checks how a device identity is created once, stored as a JSON record in a keychain and read
 * back, and what each kind of failure turns into. The tests drive DeviceIdentityItem over an
 * in-memory store, over a file store shared by several processes, and over two stores derived from
 * the in-memory one that interfere with adds. Many plant or read the raw record under the item's
 * own name, going around the class under test. Identities are compared by their id and public key.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/ForkedChildren.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using keychain::KeychainStatus;

// The name the item uses when it is given no service of its own; with it a test can reach the
// record directly in the store.
const keychain::KeychainItemName identityName{std::string(DeviceIdentityItem::service),
                                              std::string(DeviceIdentityItem::account)};

/// The public form of an identity, to compare identities by.
std::string publicForm(const DeviceIdentity& identity) {
    // The public key stands in for the private one, so a failed comparison prints no secret.
    return identity.id.uppercaseText() + " " + hexEncode(identity.privateKey.publicKey().uncompressed());
}

TEST(DeviceIdentityItem, IsCreatedOnceAndStoredAsItsRecord) {
    auto store = std::make_shared<keychain::InMemoryKeychainItemStore>();
    DeviceIdentityItem item(store);
    EXPECT_FALSE(item.load().has_value());
    auto created = item.loadOrCreate();
    // The second call must return the stored identity: a newly generated one would have another id
    // and key.
    EXPECT_EQ(publicForm(item.loadOrCreate()), publicForm(created));
    EXPECT_EQ(publicForm(*item.load()), publicForm(created));

    auto data = store->read(identityName, 4096);
    ASSERT_EQ(data.status, KeychainStatus::success);
    auto json = coding::JSON::parse(textOf(data.data));
    // Together with the three members checked below, the count shows that the record holds nothing
    // else.
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["id"], created.id.uppercaseText());
    EXPECT_EQ(json["privateKey"], base64Encode(created.privateKey.rawRepresentation()));
    // Parsing and dumping again gives the same bytes only if the record was written in canonical
    // form, with its order and spacing.
    EXPECT_EQ(textOf(data.data), coding::dumpCanonical(json)) << "canonical JSON";
}

/// A store where another writer adds its identity just before ours, as a
/// process racing this one would.
class RacedStore : public keychain::InMemoryKeychainItemStore {
public:
    std::function<void()> beforeAdd;
    KeychainStatus add(const keychain::KeychainItemName& item, ByteView data) override {
        // The hook is cleared before it runs because the racing writer adds through this same
        // store. Left in place, it would call itself again from that inner add without end.
        if (auto racing = std::exchange(beforeAdd, nullptr)) racing();
        return InMemoryKeychainItemStore::add(item, data);
    }
};

TEST(DeviceIdentityItem, ACreatorThatLosesTheRaceTakesTheWinnersIdentity) {
    auto store = std::make_shared<RacedStore>();
    std::optional<DeviceIdentity> winner;
    // The outer loadOrCreate finds no item and calls add, which runs this hook. The inner
    // loadOrCreate then stores its identity, so the outer add meets a duplicate and has to take
    // what is stored.
    store->beforeAdd = [&] { winner = DeviceIdentityItem(store).loadOrCreate(); };
    auto loser = DeviceIdentityItem(store).loadOrCreate();
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(publicForm(loser), publicForm(*winner));
}

TEST(DeviceIdentityItem, ProcessesCreatingAtOnceEndWithOneIdentity) {
    TemporaryDirectory directory;
    auto store = std::make_shared<keychain::FileKeychainItemStore>(directory.file("keychain"));
    constexpr int creators = 3;
    // Each creator leaves the identity it ended with beside the keychain.
    EXPECT_EQ(runInChildrenAtOnce(creators,
                                  [&](int index) {
                                      // A child process has its own copy of the parent's memory,
                                      // so a variable set here would be lost to the parent; a file
                                      // named by the index carries the result across.
                                      directory.write("created-" + std::to_string(index),
                                                      publicForm(DeviceIdentityItem(store).loadOrCreate()));
                                      return true;
                                  }),
              0);
    // Read by the parent once the children are done, so it is the identity that survived the race.
    auto stored = DeviceIdentityItem(store).load();
    ASSERT_TRUE(stored.has_value());
    for (int index = 0; index < creators; ++index)
        EXPECT_EQ(directory.read("created-" + std::to_string(index)), publicForm(*stored));
}

TEST(DeviceIdentityItem, AnItemThatIsNotAnIdentityIsCorruptWithoutQuotingIt) {
    const std::string key = base64Encode(crypto::P256PrivateKey::generate().rawRepresentation());
    const std::string id = UUID::random().uppercaseText();
    struct Case {
        const char* label;
        std::string data;
    };
    // A valid record has an id, a key and version 1. These each spoil one part of it: the first
    // lacks its closing brace, the fifth has a '!' after the base64, and the last has the key's
    // text as its id.
    const Case cases[] = {
        {"not JSON", "{\"privateKey\":\"" + key + "\""},
        {"no version", "{\"id\":\"" + id + "\",\"privateKey\":\"" + key + "\"}"},
        {"a later version", "{\"id\":\"" + id + "\",\"privateKey\":\"" + key + "\",\"version\":2}"},
        {"no key", "{\"id\":\"" + id + "\",\"version\":1}"},
        {"a key that is no base64", "{\"id\":\"" + id + "\",\"privateKey\":\"" + key + "!\",\"version\":1}"},
        {"an id that is no UUID", "{\"id\":\"" + key + "\",\"privateKey\":\"" + key + "\",\"version\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs an empty store, since an add does not replace an item that is already
        // there.
        auto store = std::make_shared<keychain::InMemoryKeychainItemStore>();
        ASSERT_EQ(store->add(identityName, bytesOf(c.data)), KeychainStatus::success);
        try {
            // loadOrCreate rather than load, to show that a corrupt item is not treated as a
            // missing one and written over with a new identity.
            DeviceIdentityItem(store).loadOrCreate();
            ADD_FAILURE() << "a corrupt identity was taken";
        } catch (const PairingFailure& failure) {
            EXPECT_EQ(failure.code(), PairingError::corruptState);
        }
        // Replacing the record would lose the old key for good, so its bytes must be untouched
        // after the failure.
        EXPECT_EQ(store->read(identityName, 4096).data, bytesOf(c.data)) << "never replaced";
    }
    auto store = std::make_shared<keychain::InMemoryKeychainItemStore>();
    // The JSON, id, version and base64 are all well formed here, but 32 bytes of 0xFF exceed the
    // order of P-256. The failure therefore comes from parsing the key and keeps its own type
    // instead of becoming corruptState.
    ASSERT_EQ(store->add(identityName, bytesOf("{\"id\":\"" + id + "\",\"privateKey\":\"" +
                                               base64Encode(Bytes(32, 0xFF)) + "\",\"version\":1}")),
              KeychainStatus::success);
    EXPECT_THROW(DeviceIdentityItem(store).load(), crypto::KeyParsingError) << "a scalar off the curve's order";
}

/// A store that loses every item it adds.
class ForgetfulStore : public keychain::InMemoryKeychainItemStore {
public:
    // What add reports, whatever it is, while nothing is kept; reads still go to the in-memory
    // store, which stays empty.
    KeychainStatus addStatus = KeychainStatus::success;
    KeychainStatus add(const keychain::KeychainItemName&, ByteView) override { return addStatus; }
};

TEST(DeviceIdentityItem, AnIdentityThatCannotBeStoredIsUnavailable) {
    // Success without a stored item and a duplicate that cannot be found are both contradictions.
    // Neither may hand out an identity that would be gone at the next start, so they end like a
    // store that is plainly unavailable.
    for (auto status : {KeychainStatus::success, KeychainStatus::unavailable, KeychainStatus::duplicateItem}) {
        SCOPED_TRACE(caseName(status));
        auto store = std::make_shared<ForgetfulStore>();
        store->addStatus = status;
        EXPECT_EQ(failureCaseOf<PairingError>([&] { DeviceIdentityItem(store).loadOrCreate(); }),
                  PairingError::unavailable);
    }
}

TEST(DeviceIdentityItem, AReadTellsWhatTheStoreFound) {
    using Outcome = DeviceIdentityItem::Read::Outcome;
    struct Case {
        const char* label;
        std::optional<Bytes> stored;
        Outcome outcome;
    };
    // The limit of 4096 bytes is inclusive: 4096 is found and 4097 is too large. An empty item
    // still counts as found, and the size in the last case makes the read itself fail.
    const Case cases[] = {
        {"no item", std::nullopt, Outcome::notFound},
        {"an empty item", Bytes{}, Outcome::found},
        {"4096 bytes", Bytes(4096, 'x'), Outcome::found},
        {"4097 bytes", Bytes(4097, 'x'), Outcome::tooLarge},
        {"past what a read takes in", Bytes(1'000'001, 'x'), Outcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = std::make_shared<keychain::InMemoryKeychainItemStore>();
        if (c.stored) {
            ASSERT_EQ(store->add(identityName, *c.stored), KeychainStatus::success);
        }
        auto found = DeviceIdentityItem(store).read();
        EXPECT_EQ(found.outcome, c.outcome);
        // Data comes back only with `found`; other outcomes leave it empty, even when the store
        // holds bytes. The cases that expect `found` all have stored bytes, so the dereference
        // holds.
        EXPECT_EQ(found.data, c.outcome == Outcome::found ? *c.stored : Bytes{});
    }

    TemporaryDirectory directory;
    auto files = std::make_shared<keychain::FileKeychainItemStore>(directory.file("keychain"));
    DeviceIdentityItem item(files);
    item.loadOrCreate();
    // Mode 0644 lets the group and others read the file, which the file store refuses. The path
    // follows its layout of a directory per service and a file per account.
    ASSERT_EQ(
        ::chmod(directory.file("keychain/" + identityName.service() + "/" + identityName.account()).c_str(), 0644), 0);
    EXPECT_EQ(item.read().outcome, Outcome::failed) << "an item others may read";
    // load() turns the failed read into an error; returning no value would look like a missing
    // item and invite a new identity.
    EXPECT_EQ(failureCaseOf<PairingError>([&] { item.load(); }), PairingError::corruptState);
}

TEST(DeviceIdentityItem, AnAddTellsWhatTheStoreDid) {
    using Addition = DeviceIdentityItem::Addition;
    const DeviceIdentity identity{UUID::random(), crypto::P256PrivateKey::generate()};
    auto store = std::make_shared<ForgetfulStore>();
    store->addStatus = KeychainStatus::unavailable;
    EXPECT_EQ(DeviceIdentityItem(store).add(identity), Addition::failed);

    auto memory = std::make_shared<keychain::InMemoryKeychainItemStore>();
    // The store is shared but the service name differs, so this item and the default one below do
    // not see each other.
    DeviceIdentityItem item(memory, "com.example.other-identity");
    EXPECT_EQ(item.add(identity), Addition::added);
    // A different identity under the same name is still a duplicate, as the name alone decides.
    EXPECT_EQ(item.add(DeviceIdentity{UUID::random(), crypto::P256PrivateKey::generate()}), Addition::duplicate);
    EXPECT_EQ(publicForm(*item.load()), publicForm(identity)) << "the first add is kept";
    EXPECT_FALSE(DeviceIdentityItem(memory).load().has_value()) << "another service's item";
}

TEST(DeviceIdentityItem, TheIdentityNeverPrintsItsKey) {
    auto identity = DeviceIdentityItem(std::make_shared<keychain::InMemoryKeychainItemStore>()).loadOrCreate();
    std::ostringstream printed;
    printed << identity;
    // Comparing the whole text shows that the id is left out as well as the key.
    EXPECT_EQ(printed.str(), "DeviceIdentity(<redacted>)");
}

}  // namespace
}  // namespace vantely::testing
