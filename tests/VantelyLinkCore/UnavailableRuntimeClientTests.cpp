/*
 * Checks the client that stands for a runtime that is not available: starting and enabling fail
 * with one known problem, while closing, stopping and disabling succeed for ids that were never
 * started. The last test calls unavailable() from several threads and expects one shared object
 * whose event streams have already ended.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VantelyLinkCore/LinkAccessRuntimeClient.hpp"
#include "tests/VantelyLinkCore/LinkValueSamples.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using testing::linkSampleID;
using testing::linkSampleIdentity;
using testing::runToEnd;

struct RefusedOperationRow {
    std::string label;
    std::function<runtime::asio::awaitable<void>(const LinkAccessRuntimeClient&)> operation;
};

// A start yields a share while the table holds operations without a result, so this coroutine
// adapts it. A refusal passes through as an exception; a start that succeeds is reported here, and
// again by the caller as not refused.
runtime::asio::awaitable<void> startUnavailableShare(const LinkAccessRuntimeClient& client) {
    TemporaryShareRequest request{linkSampleID(1), linkSampleIdentity(1)};
    auto start = client.startTemporary(std::move(request));
    auto share = co_await std::move(start);
    ADD_FAILURE() << "started " << share;
}

TEST(UnavailableRuntimeClientTest, RefusesStartsAndEnablesAsUnavailable) {
    const std::vector<RefusedOperationRow> rows{
        {"start a temporary share", startUnavailableShare},
        {"enable after login",
         [](const LinkAccessRuntimeClient& client) {
             return client.enablePersistent(
                 PersistentAccessRequest{linkSampleID(2), PersistentAccessMode::afterLogin, linkSampleIdentity(1)});
         }},
        {"enable at the login window",
         [](const LinkAccessRuntimeClient& client) {
             return client.enablePersistent(
                 PersistentAccessRequest{linkSampleID(3), PersistentAccessMode::loginWindow, linkSampleIdentity(1)});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            // Call and await both stand inside the try, so a refusal counts whether it is thrown
            // at once or while the operation runs. An exception of another type is not caught here
            // and fails the test.
            runToEnd(row.operation(LinkAccessRuntimeClient::unavailable()));
            ADD_FAILURE() << "not refused";
        } catch (const LinkFailure& failure) {
            EXPECT_EQ(failure.code(), LinkProblem::remoteAccessUnavailable);
        }
    }
}

TEST(UnavailableRuntimeClientTest, CanDoNothingAndReleasesAnyRequestAtOnce) {
    const auto& client = LinkAccessRuntimeClient::unavailable();
    EXPECT_EQ(client.capabilities(), LinkRuntimeCapabilities{});
    // Nothing was started under these ids, so cleanup must report complete without knowing the
    // request; the random id rules out an answer tied to the fixed ones.
    for (const auto& id : {linkSampleID(1), linkSampleID(9), UUID::random()}) {
        SCOPED_TRACE(id.uppercaseText());
        EXPECT_NO_THROW(client.closeTemporaryAdmission(id));
        EXPECT_NO_THROW(client.closePersistentAdmission(id));
        EXPECT_EQ(runToEnd(client.stopTemporary(id)), LinkCleanupState::complete);
        EXPECT_EQ(runToEnd(client.disablePersistent(id)), LinkCleanupState::complete);
    }
}

TEST(UnavailableRuntimeClientTest, IsOneValueWhoseEveryEventStreamHasAlreadyEnded) {
    constexpr int callers = 8;
    std::vector<const LinkAccessRuntimeClient*> seen(callers);
    // One object per caller: std::vector<bool> packs the callers' flags into shared words.
    std::array<bool, callers> ended{};
    {
        // Leaving this block joins the threads, so their results are complete before they are read
        // below. Each thread writes only the elements at its own index, which is why no lock is
        // needed.
        std::vector<std::jthread> threads;
        for (int index = 0; index < callers; ++index)
            threads.emplace_back([&, index] {
                const auto& client = LinkAccessRuntimeClient::unavailable();
                seen[index] = &client;
                auto events = client.events();
                ended[index] = !runToEnd(events.next()).has_value();
            });
    }
    for (int index = 0; index < callers; ++index) {
        SCOPED_TRACE(index);
        // Comparing with one more call on the main thread ties all eight addresses to the same
        // object, not merely to each other.
        EXPECT_EQ(seen[index], &LinkAccessRuntimeClient::unavailable());
        EXPECT_TRUE(ended[index]);
    }
}

}  // namespace
}  // namespace vantely
