// What every item store does alike, the files and the in-memory stand-in.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::keychain {
namespace {

// One kind of store to run the contract against. The name becomes part of the test names, so it
// must be unique and made of characters GoogleTest accepts there.
struct Backend {
    const char* name;
    std::function<std::shared_ptr<KeychainItemStore>(const testing::TemporaryDirectory&)> make;
};

const Backend backends[] = {
    {"files",
     [](const testing::TemporaryDirectory& directory) {
         return std::make_shared<FileKeychainItemStore>(directory.file("keychain"));
     }},
    {"memory", [](const testing::TemporaryDirectory&) { return std::make_shared<InMemoryKeychainItemStore>(); }},
};

class KeychainItemStoreContract : public ::testing::TestWithParam<Backend> {
protected:
    // Declared before the store, which may keep its files in it. The directory is therefore ready
    // when the store is made and is removed only after the store is gone.
    testing::TemporaryDirectory directory;
    std::shared_ptr<KeychainItemStore> store = GetParam().make(directory);
    KeychainItemName item{"com.quenvik.vantely.link.test", "item"};
};

TEST_P(KeychainItemStoreContract, AnAddNeverReplacesAnUpdateDoes) {
    EXPECT_EQ(store->read(item, 100).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(store->add(item, bytesOf("first")), KeychainStatus::success);
    EXPECT_EQ(store->add(item, bytesOf("second")), KeychainStatus::duplicateItem);
    auto found = store->read(item, 100);
    EXPECT_EQ(found.status, KeychainStatus::success);
    EXPECT_EQ(found.data, bytesOf("first"));

    EXPECT_EQ(store->update(item, bytesOf("third")), KeychainStatus::success);
    EXPECT_EQ(store->read(item, 100).data, bytesOf("third"));
    KeychainItemName other{item.service(), "other"};
    EXPECT_EQ(store->read(other, 100).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(store->update(other, {}), KeychainStatus::success) << "an update creates a missing item";
    // An empty value is still an item: the data looks the same as for a missing one, and only the
    // status tells them apart.
    auto empty = store->read(other, 100);
    EXPECT_EQ(empty.status, KeychainStatus::success);
    EXPECT_TRUE(empty.data.empty());
}

TEST_P(KeychainItemStoreContract, AReadStopsAtTheCallersBound) {
    ASSERT_EQ(store->add(item, Bytes(1000, 0x61)), KeychainStatus::success);
    // The bound is inclusive. The 1000 bytes fit a bound of 1000, while 999 gives corruptState and
    // no data instead of a shortened value.
    auto atBound = store->read(item, 1000);
    EXPECT_EQ(atBound.status, KeychainStatus::success);
    EXPECT_EQ(atBound.data.size(), 1000u);
    auto over = store->read(item, 999);
    EXPECT_EQ(over.status, KeychainStatus::corruptState);
    EXPECT_TRUE(over.data.empty());
}

TEST_P(KeychainItemStoreContract, HoldersOfAnItemsLockTakeTurns) {
    // Each holder reads a counter and writes it back one higher: only turns
    // taken strictly one at a time end with every increment counted.
    ASSERT_EQ(store->add(item, bytesOf("0")), KeychainStatus::success);
    constexpr int perHolder = 100;
    auto increment = [&] {
        for (int i = 0; i < perHolder; ++i) {
            // The lock lives to the end of the loop body and so covers both the read and the
            // update. Without it both threads could read 5 and both write 6, losing an increment.
            auto lock = store->lockItem(item);
            ASSERT_TRUE(lock.has_value());
            auto count = std::stoi(std::string(textOf(store->read(item, 32).data)));
            ASSERT_EQ(store->update(item, bytesOf(std::to_string(count + 1))), KeychainStatus::success);
        }
    };
    std::thread other(increment);
    increment();
    other.join();
    // Two holders with 100 turns each must end at 200. A holder that gave up early on a failed
    // assertion would also leave the count short.
    EXPECT_EQ(textOf(store->read(item, 32).data), std::to_string(2 * perHolder));
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainItemStoreContract, ::testing::ValuesIn(backends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely::keychain
