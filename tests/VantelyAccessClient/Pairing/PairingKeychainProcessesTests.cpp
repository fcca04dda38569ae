#include <gtest/gtest.h>

#include <vector>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "tests/VantelyAccessClient/Pairing/PairingKeychainTesting.hpp"
#include "tests/support/ForkedChildren.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

TEST(PairingKeychainProcesses, ProcessesSavingDifferentGroupsAtOnceLoseNothing) {
    // Each process saves its own group's history one change at a time, 100
    // saves, over the same item: a save that wrote back a record read before
    // the other process's save would drop that group's newer bundle.
    constexpr std::size_t saves = 100;
    TemporaryDirectory directory;
    const std::string root = directory.file("keychain");
    std::vector<GroupBundle> histories{groupWithChanges(saves - 1).bundle, groupWithChanges(saves - 1).bundle};

    auto saveHistory = [&](int index) {
        runtime::testing::TestLoop loop;
        auto pairing = PairingKeychain::create(std::string(PairingKeychain::pairingService),
                                               std::make_shared<keychain::FileKeychainItemStore>(root), loop.executor());
        for (std::size_t i = 0; i < saves; ++i) loop.run(pairing->saveGroup(firstChanges(histories[index], i), false));
        return true;
    };
    EXPECT_EQ(runInChildrenAtOnce(static_cast<int>(histories.size()), saveHistory), 0) << "a save failed";

    runtime::testing::TestLoop loop;
    auto pairing = PairingKeychain::create(std::string(PairingKeychain::pairingService),
                                           std::make_shared<keychain::FileKeychainItemStore>(root), loop.executor());
    auto joined = loop.run(pairing->persistence().loadJoined());
    ASSERT_EQ(joined.size(), histories.size());
    for (const auto& bundle : joined) EXPECT_EQ(bundle.changes.size(), saves - 1) << "each group's last save is kept";
}

}  // namespace
}  // namespace vantely::testing
