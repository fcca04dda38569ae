#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "tests/VantelyAccessClient/Pairing/PairingKeychainTesting.hpp"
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

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> savers;
    for (const auto& history : histories) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            if (::read(start[0], &go, 1) != 0) ::_exit(1);
            try {
                runtime::testing::TestLoop loop;
                auto store = std::make_shared<keychain::FileKeychainItemStore>(root);
                auto keychain = PairingKeychain::create(std::string(PairingKeychain::pairingService), store,
                                                        loop.executor());
                for (std::size_t i = 0; i < saves; ++i) loop.run(keychain->saveGroup(firstChanges(history, i), false));
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        savers.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t saver : savers) {
        int status = 0;
        ASSERT_EQ(::waitpid(saver, &status, 0), saver);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    }

    runtime::testing::TestLoop loop;
    auto keychain = PairingKeychain::create(std::string(PairingKeychain::pairingService),
                                            std::make_shared<keychain::FileKeychainItemStore>(root), loop.executor());
    auto joined = loop.run(keychain->persistence().loadJoined());
    ASSERT_EQ(joined.size(), histories.size());
    for (const auto& bundle : joined) EXPECT_EQ(bundle.changes.size(), saves - 1) << "each group's last save is kept";
}

}  // namespace
}  // namespace vantely::testing
