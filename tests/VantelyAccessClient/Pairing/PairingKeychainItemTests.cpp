/*
 * Drives PairingKeychainItem over a real file store for its size limit, then over a scripted
 * in-memory store for the way store statuses turn into pairing errors. The tests write and read
 * through the item, and reach past it to the store to plant data or choose an answer. After a
 * refused or failed write they read the item back, so an error that still changed the stored bytes
 * would show.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychainItem.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using keychain::KeychainStatus;

const keychain::KeychainItemName itemName{"com.quenvik.vantely.link.pairing", "groups-v1"};

TEST(PairingKeychainItem, HoldsAtMostAMillionBytesEachWay) {
    TemporaryDirectory directory;
    auto store = std::make_shared<keychain::FileKeychainItemStore>(directory.file("keychain"));
    PairingKeychainItem item(store, itemName);
    const Bytes largest(PairingKeychainItem::maximumLength, '7');

    // The limit is inclusive: a value of exactly maximumLength bytes is written and read back
    // whole.
    item.write(largest, false);
    EXPECT_EQ(item.read(), largest);

    Bytes oneMore(PairingKeychainItem::maximumLength + 1, '8');
    EXPECT_EQ(failureCaseOf<PairingError>([&] { item.write(oneMore, false); }), PairingError::capacity);
    EXPECT_EQ(item.read(), largest) << "nothing was written";

    // Goes straight to the store, because the item itself refuses this length; it is the way to
    // put an oversized value in front of read.
    ASSERT_EQ(store->update(itemName, oneMore), KeychainStatus::success);
    // The same excess length is a capacity error when writing but a corrupt state when reading,
    // where the data is already stored.
    EXPECT_EQ(failureCaseOf<PairingError>([&] { item.read(); }), PairingError::corruptState);
}

/// A store whose next add, update and lock answer as told.
class ScriptedStore : public keychain::InMemoryKeychainItemStore {
public:
    // An unset status falls through to the in-memory store. A set one is returned without touching
    // the stored data, and stays in force until the test changes it.
    std::optional<KeychainStatus> readStatus, addStatus, updateStatus;
    bool lockFails = false;
    std::vector<const char*> calls;

    keychain::KeychainRead read(const keychain::KeychainItemName& item, std::size_t maximumLength) override {
        if (readStatus) return {*readStatus, {}};
        return InMemoryKeychainItemStore::read(item, maximumLength);
    }
    KeychainStatus add(const keychain::KeychainItemName& item, ByteView data) override {
        // Recorded before the status is chosen, so an add that is told to fail still counts as a
        // call.
        calls.push_back("add");
        return addStatus ? *addStatus : InMemoryKeychainItemStore::add(item, data);
    }
    KeychainStatus update(const keychain::KeychainItemName& item, ByteView data) override {
        calls.push_back("update");
        return updateStatus ? *updateStatus : InMemoryKeychainItemStore::update(item, data);
    }
    std::optional<keychain::KeychainItemLock> lockItem(const keychain::KeychainItemName& item) override {
        if (lockFails) return std::nullopt;
        return InMemoryKeychainItemStore::lockItem(item);
    }
};

TEST(PairingKeychainItem, StoreStatusesBecomePairingErrors) {
    struct Case {
        const char* label;
        bool existing;
        std::optional<KeychainStatus> add, update;
        bool keepExisting;
        std::optional<PairingError> error;
        std::vector<const char*> calls;
        const char* stored;
    };
    // A write tries add first and goes on to update only if an item is already there and may be
    // replaced. With "old" stored and keepExisting false, the calls are add, then update, and
    // "new" remains; with keepExisting true, the write ends after add without an error and "old"
    // remains.
    const Case cases[] = {
        {"a new item", false, std::nullopt, std::nullopt, false, std::nullopt, {"add"}, "new"},
        {"an existing item kept", true, std::nullopt, std::nullopt, true, std::nullopt, {"add"}, "old"},
        {"an existing item replaced", true, std::nullopt, std::nullopt, false, std::nullopt, {"add", "update"}, "new"},
        {"an add that fails", true, KeychainStatus::unavailable, std::nullopt, false, PairingError::unavailable, {"add"},
         "old"},
        {"an add that fails oddly", true, KeychainStatus::corruptState, std::nullopt, true, PairingError::unavailable,
         {"add"}, "old"},
        {"an update that fails", true, std::nullopt, KeychainStatus::unavailable, false, PairingError::unavailable,
         {"add", "update"}, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = std::make_shared<ScriptedStore>();
        if (c.existing) {
            ASSERT_EQ(store->add(itemName, bytesOf("old")), KeychainStatus::success);
        }
        // The set-up add was recorded too, and would otherwise appear as an extra call. The
        // scripted statuses are also set only after it, so that "old" really gets stored.
        store->calls.clear();
        store->addStatus = c.add;
        store->updateStatus = c.update;
        PairingKeychainItem item(store, itemName);
        EXPECT_EQ(failureCaseOf<PairingError>([&] { item.write(bytesOf("new"), c.keepExisting); }), c.error);
        EXPECT_EQ(store->calls, c.calls);
        EXPECT_EQ(item.read(), bytesOf(c.stored));
    }
}

TEST(PairingKeychainItem, AnItemThatCannotBeReadIsCorruptAndALockNotTakenUnavailable) {
    auto store = std::make_shared<ScriptedStore>();
    PairingKeychainItem item(store, itemName);
    EXPECT_EQ(item.read(), std::nullopt) << "no item";
    // Whatever status a read fails with, the item reports corruptState, even for unavailable,
    // which a failed add or update passes on as unavailable.
    for (auto status : {KeychainStatus::corruptState, KeychainStatus::unavailable, KeychainStatus::duplicateItem}) {
        SCOPED_TRACE(caseName(status));
        store->readStatus = status;
        EXPECT_EQ(failureCaseOf<PairingError>([&] { item.read(); }), PairingError::corruptState);
    }
    store->lockFails = true;
    EXPECT_EQ(failureCaseOf<PairingError>([&] { item.lock(); }), PairingError::unavailable);
}

}  // namespace
}  // namespace vantely::testing
