/*
 * Tests the device identity store against real keychain files in temporary folders, with in-memory
 * and wrapping stores where an add must fail or be held back. The fixture hands out any number of
 * identity stores over one keychain, so a test can tell what a store remembers from what the item
 * holds. Failures are reduced to a word and compared with the expected one, and diagnostic events
 * are recorded alongside. The tests cover creation, racing processes, unusable items, accepted
 * layouts, signing, and agreement with the pairing keychain.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyLinkPlatform/Connectivity/DeviceIdentityStore.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/ForkedChildren.hpp"
#include "tests/support/FreshProcessNetwork.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using keychain::KeychainStatus;

// Names the item the identity store uses, so tests can plant, inspect or remove it behind the
// store's back.
const keychain::KeychainItemName identityItem{std::string(DeviceIdentityStore::identityService),
                                              std::string(DeviceIdentityItem::account)};

/// A store of identity stores over a private keychain folder of its own.
class IdentityKeychain {
public:
    // Declared before the item store because that store's path is built from it; members are
    // initialised in order and destroyed in reverse, so the folder also goes last.
    TemporaryDirectory directory;
    std::shared_ptr<keychain::FileKeychainItemStore> items =
        std::make_shared<keychain::FileKeychainItemStore>(directory.file("keychain"));
    runtime::testing::TestLoop loop;

    // Each call gives a new store with nothing remembered yet, over the same items and loop.
    // Asking a second store is how tests check the item itself.
    std::shared_ptr<DeviceIdentityStore> store() {
        return DeviceIdentityStore::create(std::string(DeviceIdentityStore::identityService), items, loop.executor());
    }
    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        // Runs the work on the loop the stores use as executor and returns its result; a failure
        // comes out here as an exception, which identityFailureOf relies on.
        return loop.run(std::move(work));
    }

    std::string itemPath() const {
        // Relies on the file store's layout of one folder per service with a file per account in
        // it.
        return directory.file("keychain/" + identityItem.service() + "/" + identityItem.account());
    }
    bool hasItem() const { return std::filesystem::exists(itemPath()); }
    /// The item's data as stored, or nothing.
    std::optional<Bytes> item() const {
        // The limit of 1 << 20 bytes is far above the 4096 the identity store accepts, so an
        // oversized item can still be read back and compared.
        auto found = items->read(identityItem, 1 << 20);
        if (found.status != KeychainStatus::success) return std::nullopt;
        return found.data;
    }
    void putItem(const std::string& data) const {
        // Adds rather than updates, so the keychain must not hold the item yet. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_EQ(items->add(identityItem, bytesOf(data)), KeychainStatus::success);
    }
};

/// What an operation failed with, in a word: an IdentityStorageError case,
/// "decoding", "key", or "none" when it did not fail.
std::string identityFailureOf(const std::function<void()>& operation) {
    // Handlers are tried in order, so std::exception has to come last or it would take any type
    // derived from it.
    try {
        operation();
    } catch (const IdentityStorageFailure& failure) {
        return std::string(caseName(failure.code()));
    } catch (const coding::DecodingError&) {
        return "decoding";
    } catch (const crypto::KeyParsingError&) {
        return "key";
    } catch (const std::exception& error) {
        // The message is kept so that a mismatch in a test shows what was really thrown.
        return std::string("other: ") + error.what();
    }
    return "none";
}

/// The operations that need the stored identity, each run once.
std::vector<std::pair<const char*, std::function<void()>>> operationsNeedingTheIdentity(
    IdentityKeychain& keychain, std::shared_ptr<DeviceIdentityStore> store) {
    // The operations hold the keychain by reference and share ownership of the store, so the
    // keychain must outlive the returned list.
    return {
        {"loadExisting", [&keychain, store] { keychain.await(store->loadExisting()); }},
        {"loadOrCreate", [&keychain, store] { keychain.await(store->loadOrCreate()); }},
        {"sign", [&keychain, store] { keychain.await(store->sign(bytesOf("payload"), false)); }},
        {"sign, creating", [&keychain, store] { keychain.await(store->sign(bytesOf("payload"), true)); }},
        {"tlsIdentity", [&keychain, store] { keychain.await(store->tlsIdentity()); }},
        {"signer identity", [&keychain, store] { keychain.await(store->signer("Mac", false).identity()); }},
    };
}

/// A record's JSON with the given key, id and version text, in the order
/// the caller lays out.
std::string identityRecordText(const std::string& layout, const Bytes& key, const UUID& id) {
    std::string text = layout;
    auto put = [&](const std::string& slot, const std::string& value) {
        // Replaces the first occurrence only. A layout lacking the slot makes replace throw
        // std::out_of_range, because find then returns npos.
        text.replace(text.find(slot), slot.size(), value);
    };
    // The key goes in first without harm: base64 has no "$", so it cannot introduce a second
    // "$ID".
    put("$KEY", base64Encode(key));
    put("$ID", id.uppercaseText());
    return text;
}

TEST(DeviceIdentityStore, CreatesOnlyWhenAskedAndThenAnswersFromWhatItRemembers) {
    IdentityKeychain keychain;
    auto store = keychain.store();
    // Looking for an identity that does not exist gives an empty result, not a failure, and must
    // not even create the keychain folder.
    EXPECT_FALSE(keychain.await(store->loadExisting()).has_value());
    EXPECT_FALSE(keychain.await(store->cached()).has_value());
    EXPECT_FALSE(std::filesystem::exists(keychain.directory.file("keychain"))) << "nothing written";

    auto client = store->identityClient();
    auto created = keychain.await(client.loadOrCreate());
    ASSERT_TRUE(keychain.hasItem());
    EXPECT_EQ(keychain.await(client.loadExisting()), created);
    EXPECT_EQ(keychain.await(store->loadExisting()), created);
    EXPECT_EQ(keychain.await(store->cached()), created);
    EXPECT_EQ(keychain.await(keychain.store()->loadExisting()), created) << "another store reads the same item";

    // The item keeps the form the pairing keychain has always written.
    auto json = coding::JSON::parse(textOf(*keychain.item()));
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["id"], created.id.uppercaseText());
    // A 32-byte key takes 11 groups of three bytes in base64, the last one padded, and 11 * 4 = 44
    // characters.
    EXPECT_EQ(json["privateKey"].get<std::string>().size(), 44u);
    // Dumping the parsed record canonically must give the same bytes, which pins key order and
    // spacing as well as the values.
    EXPECT_EQ(textOf(*keychain.item()), coding::dumpCanonical(json));
}

/// Adds through `items` once every one of `creators` processes has come to
/// its add, so all of them found no item; leaves what it tried and what
/// came of it in "attempt-<index>" beside the keychain.
class AddAtOnceStore : public keychain::KeychainItemStore {
public:
    // The directory is kept by reference and must outlive this store.
    AddAtOnceStore(std::shared_ptr<keychain::KeychainItemStore> items, const TemporaryDirectory& directory,
                   int creators, int index)
        : items_(std::move(items)), directory_(directory), creators_(creators), index_(index) {}

    keychain::KeychainRead read(const keychain::KeychainItemName& item, std::size_t maximumLength) override {
        return items_->read(item, maximumLength);
    }
    KeychainStatus add(const keychain::KeychainItemName& item, ByteView data) override {
        // The arrival is announced before waiting; the other way round, every process would wait
        // for files that nobody writes.
        directory_.write("arrived-" + std::to_string(index_), "");
        auto everyoneArrived = [&] {
            for (int other = 0; other < creators_; ++other)
                if (!std::filesystem::exists(directory_.file("arrived-" + std::to_string(other)))) return false;
            return true;
        };
        runtime::testing::waitUntil(everyoneArrived, "every creator at its add");
        auto status = items_->add(item, data);
        // Written after the add returns, as the status, one space and the record in hex, for
        // example "success 7b22...". The parent process splits it at that space.
        directory_.write("attempt-" + std::to_string(index_), std::string(caseName(status)) + " " + hexEncode(data));
        return status;
    }
    KeychainStatus update(const keychain::KeychainItemName& item, ByteView data) override {
        return items_->update(item, data);
    }
    std::optional<keychain::KeychainItemLock> lockItem(const keychain::KeychainItemName& item) override {
        return items_->lockItem(item);
    }

private:
    std::shared_ptr<keychain::KeychainItemStore> items_;
    const TemporaryDirectory& directory_;
    int creators_;
    int index_;
};

void creatorsRaceOnce();

// In a fresh process: its children must not inherit a blocking pool without its threads.
TEST(DeviceIdentityStore, ProcessesCreatingAtOnceEndWithTheFirstAddedIdentity) {
    inFreshTestProcess([] { creatorsRaceOnce(); });
}

void creatorsRaceOnce() {
    TemporaryDirectory directory;
    const std::string root = directory.file("keychain");
    // The outcomes expected at the end, one success and one duplicate, are written for exactly two
    // creators.
    constexpr int creators = 2;
    // Runs in a child process, so the loop and stores are built there, and results travel back
    // through files because the parent does not see the child's memory.
    auto create = [&](int index) {
        runtime::testing::TestLoop loop;
        auto items = std::make_shared<AddAtOnceStore>(std::make_shared<keychain::FileKeychainItemStore>(root),
                                                      directory, creators, index);
        auto store =
            DeviceIdentityStore::create(std::string(DeviceIdentityStore::identityService), items, loop.executor());
        // The creator whose add is refused must return the identity already stored, not the key it
        // generated; the fingerprint written here shows which one it got.
        directory.write("identity-" + std::to_string(index), loop.run(store->loadOrCreate()).fingerprint);
        return true;
    };
    ASSERT_EQ(runInChildrenAtOnce(creators, create), 0);

    // Read by the parent once the children are done; this stored record decides who won.
    auto stored = keychain::FileKeychainItemStore(root).read(identityItem, 4096);
    ASSERT_EQ(stored.status, KeychainStatus::success);
    auto fingerprint = StoredDeviceIdentity::decode(stored.data).linkIdentity().fingerprint;
    std::vector<std::string> outcomes;
    for (int index = 0; index < creators; ++index) {
        EXPECT_EQ(directory.read("identity-" + std::to_string(index)), fingerprint) << "creator " << index;
        auto attempt = directory.read("attempt-" + std::to_string(index));
        auto space = attempt.find(' ');
        auto outcome = attempt.substr(0, space);
        outcomes.push_back(outcome);
        if (outcome == "duplicateItem")
            EXPECT_NE(attempt.substr(space + 1), hexEncode(stored.data)) << "the loser's key is never stored";
        else
            EXPECT_EQ(attempt.substr(space + 1), hexEncode(stored.data)) << "the winner's record is the item";
    }
    // Either process may win, so the outcomes are sorted before comparing; "duplicateItem" sorts
    // before "success".
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"duplicateItem", "success"}));
}

TEST(DeviceIdentityStore, AnItemThatCannotBeUsedFailsEveryOperationAndIsNeverReplaced) {
    const auto key = crypto::P256PrivateKey::generate().rawRepresentation();
    const auto id = UUID::random();
    // A valid record, later padded with spaces to 4097 bytes. Trailing spaces are legal JSON, so
    // its length is the only reason left to refuse it.
    const std::string padded = identityRecordText(R"({"id":"$ID","privateKey":"$KEY","version":1})", key, id);
    struct Case {
        const char* label;
        std::string data;
        const char* failure;
    };
    // The expected word tells how far reading got: "decoding" when the JSON or a field's type is
    // wrong, "invalidRecord" for a version other than 1, and "key" when the bytes are no P-256
    // private key. A scalar of 32 bytes of 0xFF is above the curve's order.
    const Case cases[] = {
        {"version 2", identityRecordText(R"({"id":"$ID","privateKey":"$KEY","version":2})", key, id), "invalidRecord"},
        {"version 0", identityRecordText(R"({"id":"$ID","privateKey":"$KEY","version":0})", key, id), "invalidRecord"},
        {"a 31-byte key",
         identityRecordText(R"({"id":"$ID","privateKey":"$KEY","version":1})", Bytes(key.begin(), key.end() - 1), id),
         "key"},
        {"a scalar past the curve's order",
         identityRecordText(R"({"id":"$ID","privateKey":"$KEY","version":1})", Bytes(32, 0xFF), id), "key"},
        {"no version", identityRecordText(R"({"id":"$ID","privateKey":"$KEY"})", key, id), "decoding"},
        {"a version as text", identityRecordText(R"({"id":"$ID","privateKey":"$KEY","version":"1"})", key, id),
         "decoding"},
        {"no JSON", "{\"id\":", "decoding"},
        {"4097 bytes", padded + std::string(4097 - padded.size(), ' '), "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        IdentityKeychain keychain;
        keychain.putItem(c.data);
        RecordedEvents recorded;
        // One store serves all the operations in turn, so an earlier failure must neither be
        // remembered as an identity nor change what later ones report.
        auto store = keychain.store();
        for (const auto& [name, operation] : operationsNeedingTheIdentity(keychain, store))
            EXPECT_EQ(identityFailureOf(operation), c.failure) << name;
        EXPECT_FALSE(keychain.await(store->cached()).has_value());
        // Covers loadOrCreate and the creating sign too: permission to create does not extend to
        // overwriting an item that is present but unusable.
        EXPECT_EQ(keychain.item(), bytesOf(c.data)) << "never replaced";
        // A bad record leaves no diagnostic event, not even the oversized one, although it reports
        // the same "unavailable" as an unusable keychain.
        EXPECT_TRUE(recorded.events().empty()) << recorded.summary();
    }
}

TEST(DeviceIdentityStore, ReadsARecordOfFourKilobytesAndAnyLayoutOfIt) {
    // A key whose base64 holds a "/", to tell an escaped one from a plain one.
    auto key = crypto::P256PrivateKey::generate().rawRepresentation();
    // Roughly half of random keys have a "/" in their base64, so a few tries normally do; the
    // limit of 1000 keeps a broken generator from looping forever.
    for (int tries = 0; base64Encode(key).find('/') == std::string::npos; ++tries) {
        ASSERT_LT(tries, 1000);
        key = crypto::P256PrivateKey::generate().rawRepresentation();
    }
    const auto id = UUID::random();
    const std::string canonical = identityRecordText(R"({"id":"$ID","privateKey":"$KEY","version":1})", key, id);
    std::string escaped = identityRecordText(R"({"version":1,"privateKey":"$KEY","id":"$ID"})", key, id);
    // Inserting the backslash moves the slash to slash + 1, so the search resumes at slash + 2.
    // Resuming any earlier would find the same slash again without end.
    for (auto slash = escaped.find('/'); slash != std::string::npos; slash = escaped.find('/', slash + 2))
        escaped.insert(slash, "\\");
    std::string lowerCaseID = canonical;
    auto idText = id.uppercaseText();
    // Both spellings of the id have the same length, so only its letters change.
    lowerCaseID.replace(lowerCaseID.find(idText), idText.size(), id.lowercaseText());
    struct Case {
        const char* label;
        std::string data;
    };
    // The extra member is appended by cutting off the closing brace and writing a new one after
    // it. At 4096 bytes the padded record is exactly at the limit; the preceding test shows 4097
    // refused.
    const Case cases[] = {
        {"sorted keys, plain \"/\"", canonical},
        {"keys unsorted, \"/\" escaped", escaped},
        {"the id in lower case, a key of later use",
         lowerCaseID.substr(0, lowerCaseID.size() - 1) + R"(,"label":"a later field"})"},
        {"padded to 4096 bytes", canonical + std::string(4096 - canonical.size(), ' ')},
    };
    // Derived from the record's own fields rather than through a store, so the expectation does
    // not depend on the reading under test.
    auto expected = StoredDeviceIdentity{1, id, key}.linkIdentity();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        IdentityKeychain keychain;
        keychain.putItem(c.data);
        auto store = keychain.store();
        EXPECT_EQ(keychain.await(store->loadExisting()), expected);
        EXPECT_EQ(keychain.await(store->tlsIdentity()).publicKey(), expected.publicKey);
        // Reading must not rewrite the item in canonical form.
        EXPECT_EQ(keychain.item(), bytesOf(c.data));
    }
}

TEST(DeviceIdentityStore, AKeychainThatCannotBeUsedIsReportedOnce) {
    {
        SCOPED_TRACE("an item file others may read");
        IdentityKeychain keychain;
        // Creates the item through one store; the load below uses another, which remembers nothing
        // and has to open the file.
        keychain.await(keychain.store()->loadOrCreate());
        // Mode 0644 lets group and others read the file, and the file keychain then refuses it.
        ASSERT_EQ(::chmod(keychain.itemPath().c_str(), 0644), 0);
        // Recording starts only after the identity was created, so the single event expected
        // belongs to the failed load.
        RecordedEvents recorded;
        EXPECT_EQ(identityFailureOf([&] { keychain.await(keychain.store()->loadExisting()); }), "unavailable");
        auto events = recorded.events();
        ASSERT_EQ(events.size(), 1u) << recorded.summary();
        EXPECT_EQ(events[0].stage, AccessDiagnosticEvent::Stage::identity);
        EXPECT_EQ(events[0].outcome, AccessDiagnosticEvent::Outcome::failed);
        EXPECT_EQ(events[0].failure, AccessDiagnosticEvent::Failure::corruptState);
    }
    {
        SCOPED_TRACE("a keychain that cannot add");
        /// Refuses every add, as a full disk would.
        class FullStore : public keychain::InMemoryKeychainItemStore {
        public:
            // Only add is overridden. Reads still find an empty keychain, so loadOrCreate gets as
            // far as storing its new key.
            KeychainStatus add(const keychain::KeychainItemName&, ByteView) override {
                return KeychainStatus::unavailable;
            }
        };
        runtime::testing::TestLoop loop;
        auto store = DeviceIdentityStore::create(std::string(DeviceIdentityStore::identityService),
                                                 std::make_shared<FullStore>(), loop.executor());
        RecordedEvents recorded;
        EXPECT_EQ(identityFailureOf([&] { loop.run(store->loadOrCreate()); }), "unavailable");
        auto events = recorded.events();
        ASSERT_EQ(events.size(), 1u) << recorded.summary();
        EXPECT_EQ(events[0].stage, AccessDiagnosticEvent::Stage::identity);
        EXPECT_EQ(events[0].outcome, AccessDiagnosticEvent::Outcome::failed);
        // The caller sees "unavailable" in both blocks; only the event tells a keychain that
        // cannot store from one whose state is corrupt.
        EXPECT_EQ(events[0].failure, AccessDiagnosticEvent::Failure::unavailable);
    }
}

TEST(DeviceIdentityStore, ARememberedIdentityOutlivesTheItemWhileSigningNeedsIt) {
    IdentityKeychain keychain;
    auto store = keychain.store();
    auto created = keychain.await(store->loadOrCreate());
    auto signature = keychain.await(store->sign(bytesOf("before"), false));
    EXPECT_TRUE(crypto::P256PublicKey::fromUncompressed(created.publicKey)
                    .verify(crypto::ECDSASignature::fromDER(signature), bytesOf("before")));

    // The file is removed behind the store's back, so whatever still answers must come from
    // memory.
    ASSERT_EQ(::unlink(keychain.itemPath().c_str()), 0);
    EXPECT_EQ(keychain.await(store->loadExisting()), created);
    EXPECT_EQ(keychain.await(store->loadOrCreate()), created);
    EXPECT_EQ(identityFailureOf([&] { keychain.await(store->sign(bytesOf("after"), false)); }), "unavailable");
    // Permission to create does not help here: the store remembers an identity, and a new key
    // would no longer match it. On a store without one, the same permission leads to creation.
    EXPECT_EQ(identityFailureOf([&] { keychain.await(store->sign(bytesOf("after"), true)); }), "unavailable");
    EXPECT_EQ(identityFailureOf([&] { keychain.await(store->tlsIdentity()); }), "unavailable");
    EXPECT_FALSE(keychain.hasItem()) << "a remembered identity is never written back";
    EXPECT_FALSE(keychain.await(keychain.store()->loadExisting()).has_value()) << "a new store sees no item";
}

TEST(DeviceIdentityStore, ASignerNamesTheDeviceByItsFirst64CharactersAndSignsWithItsKey) {
    // 70 user-perceived characters of two scalars each (a letter and a combining acute).
    std::string name;
    // Each "e" with its accent is one character to a reader but two scalars and three UTF-8 bytes,
    // so cutting by bytes or scalars would give a different name.
    for (int index = 0; index < 70; ++index) name += "e\u0301";
    ASSERT_EQ(text::graphemeClusterCount(name), 70u);

    IdentityKeychain keychain;
    auto store = keychain.store();
    // With true the signer may create the identity, and the call to identity() below does so,
    // since the keychain starts empty.
    auto signer = store->signer(name, true);
    auto device = keychain.await(signer.identity());
    auto identity = keychain.await(store->loadExisting());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(device.id, identity->id);
    EXPECT_EQ(device.name, text::firstGraphemeClusters(name, 64));
    EXPECT_EQ(text::graphemeClusterCount(device.name), 64u);
    // 64 characters of 3 bytes each make 192 bytes, so no accent was cut from its letter.
    EXPECT_EQ(device.name.size(), 64u * 3);
    EXPECT_EQ(device.kind, PairingDevice::Kind::mac);
    EXPECT_EQ(device.publicKey, identity->publicKey);
    auto signature = keychain.await(signer.signBytes(bytesOf("transcript")));
    EXPECT_TRUE(crypto::P256PublicKey::fromUncompressed(device.publicKey)
                    .verify(crypto::ECDSASignature::fromDER(signature), bytesOf("transcript")));
}

TEST(DeviceIdentityStore, ASignerThatMayNotCreateFailsWithoutAnItem) {
    IdentityKeychain keychain;
    auto signer = keychain.store()->signer("Mac", false);
    // A signer turns the missing identity into a failure, whereas loadExisting answers with an
    // empty result.
    EXPECT_EQ(identityFailureOf([&] { keychain.await(signer.identity()); }), "unavailable");
    EXPECT_EQ(identityFailureOf([&] { keychain.await(signer.signBytes(bytesOf("transcript"))); }), "unavailable");
    EXPECT_FALSE(keychain.hasItem());
}

TEST(DeviceIdentityStore, TheFingerprintIsTheUpperCaseSHA256OfThePublicKey) {
    IdentityKeychain keychain;
    auto identity = keychain.await(keychain.store()->loadOrCreate());
    // An uncompressed P-256 point is the byte 0x04 followed by two 32-byte coordinates: 1 + 32 +
    // 32 = 65.
    ASSERT_EQ(identity.publicKey.size(), 65u);
    EXPECT_EQ(identity.publicKey[0], 0x04);
    // Python's hashlib computes the digest independently of the project's own hashing. Its print
    // ends with a newline, hence the "\n" added in the comparison.
    auto digest = runProcess(
        {"python3", "-c", "import hashlib, sys; print(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest().upper())",
         hexEncode(identity.publicKey)});
    ASSERT_EQ(digest.exitCode, 0);
    EXPECT_EQ(identity.fingerprint + "\n", digest.output);
    EXPECT_EQ(identity.fingerprint.size(), 64u);
}

TEST(DeviceIdentityStore, ThePairingKeychainSignsWithTheSameKey) {
    // Either side may create the item first, and the other must then adopt it.
    for (bool pairingCreates : {true, false}) {
        SCOPED_TRACE(pairingCreates ? "the pairing keychain creates the identity" : "the identity store creates it");
        IdentityKeychain keychain;
        auto pairing = PairingKeychain::create(std::string(PairingKeychain::pairingService), keychain.items,
                                               keychain.loop.executor());
        auto store = keychain.store();
        // When skipped, the store's loadOrCreate below is the first to write; when run, that same
        // call finds the pairing keychain's item.
        if (pairingCreates) keychain.await(pairing->loadOrCreateIdentity());
        auto identity = keychain.await(store->loadOrCreate());
        auto pairingTLS = keychain.await(pairing->peerTLSIdentity());
        auto storeTLS = keychain.await(store->tlsIdentity());
        EXPECT_EQ(pairingTLS.publicKey(), storeTLS.publicKey());
        EXPECT_EQ(storeTLS.publicKey(), identity.publicKey);
        auto device = keychain.await(pairing->device("Mac", PairingDevice::Kind::mac));
        EXPECT_EQ(device.id, identity.id);
        auto signature = keychain.await(store->sign(bytesOf("signed once"), false));
        // The signature comes from the identity store and the public key from the pairing
        // keychain, so verifying proves that both use one private key.
        EXPECT_TRUE(crypto::P256PublicKey::fromUncompressed(device.publicKey)
                        .verify(crypto::ECDSASignature::fromDER(signature), bytesOf("signed once")));
    }
}

TEST(DeviceIdentityStore, TheStoredRecordNeverPrints) {
    StoredDeviceIdentity record{1, UUID::random(), crypto::P256PrivateKey::generate().rawRepresentation()};
    std::ostringstream printed;
    // Both ways of printing are checked because GoogleTest prints values when an assertion fails,
    // which would otherwise put the private key in a test log.
    printed << record;
    EXPECT_EQ(printed.str(), "StoredDeviceIdentity(<redacted>)");
    EXPECT_EQ(::testing::PrintToString(record), "StoredDeviceIdentity(<redacted>)");
    EXPECT_STREQ(IdentityStorageFailure(IdentityStorageError::invalidRecord).what(), "invalidRecord");
}

}  // namespace
}  // namespace vantely::testing
