/*
 * Checks which save function runs when the owner's bundle is replaced, with and without a separate
 * replace function.
 */
#include <gtest/gtest.h>

#include "VantelyAccessClient/Relay/PairingPersistence.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

TEST(PairingPersistenceTest, WithoutItsOwnReplaceOwnerAReplacedBundleIsSavedAsTheOwner) {
    std::vector<std::string> stored;
    // Builds a save function that only notes its label, so the list shows which functions ran and
    // in what order.
    auto recording = [&stored](std::string what) {
        return [&stored, what](GroupBundle) -> asio::awaitable<void> {
            stored.push_back(what);
            co_return;
        };
    };
    auto loadOwner = []() -> asio::awaitable<std::optional<GroupBundle>> { co_return std::nullopt; };
    auto loadJoined = []() -> asio::awaitable<std::vector<GroupBundle>> { co_return std::vector<GroupBundle>{}; };
    auto bundle = testing::GroupBuilder().bundle;

    PairingPersistence saving(loadOwner, recording("saveOwner"), loadJoined, recording("saveJoined"));
    testing::runToEnd(saving.replaceOwner(bundle));
    PairingPersistence replacing(loadOwner, recording("saveOwner"), loadJoined, recording("saveJoined"),
                                 recording("replaceOwner"));
    testing::runToEnd(replacing.replaceOwner(bundle));
    // The exact list also shows that a separate replace function runs instead of saveOwner and not
    // in addition to it.
    EXPECT_EQ(stored, (std::vector<std::string>{"saveOwner", "replaceOwner"}));
}

}  // namespace
}  // namespace vantely
