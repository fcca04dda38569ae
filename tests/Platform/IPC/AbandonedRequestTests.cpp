// A caller that gives up on its request (cancelled, or timed out by its own
// timer) leaves the connection as it was: the reply, when it comes, is
// dropped by its number. Only a service that leaves many such requests
// unanswered, or answers a number never sent, loses its connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/IPC/IPCError.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "tests/Platform/IPC/LocalServiceTesting.hpp"

namespace vantely::ipc {
namespace {

using namespace ipc::testing;

/// The server answers "re " + the request at once, except a request "hold",
/// which waits until the test answers it through the admitted connection.
class AbandonedRequestTest : public LocalServiceFixture {
protected:
    void SetUp() override {
        serve(serverSettings(),
              loggingAdmission([](ServedConnection& connection, std::uint32_t number, const std::string& document) {
                  if (document != "hold") connection.reply(number, "re " + document);
              }));
        client = connectClient(clientSettings());
    }

    std::size_t requestCount() {
        return log->withLock([](ServedLog& l) { return l.requests.size(); });
    }

    /// Starts `count` held requests, waits until the server has them all and cancels them.
    std::vector<std::uint32_t> abandonHeldRequests(std::size_t count) {
        std::vector<runtime::Task<std::string>> held;
        for (std::size_t i = 0; i < count; ++i) held.push_back(runtime::spawn(thread.executor(), client->request("hold")));
        EXPECT_TRUE(eventually([&] { return requestCount() == count; }));
        for (const auto& task : held) {
            task.cancel();
            EXPECT_THROW(awaitOn(thread.executor(), task.value()), runtime::TaskCancelled);
        }
        return log->withLock([](ServedLog& l) {
            std::vector<std::uint32_t> numbers;
            for (const auto& [number, document] : l.requests) numbers.push_back(number);
            return numbers;
        });
    }

    void replyLate(std::uint32_t number) {
        log->withLock([&](ServedLog& l) { l.admitted.front()->reply(number, "late"); });
    }

    std::error_code errorOfRequest(std::string document) {
        try {
            request(client, std::move(document));
        } catch (const std::system_error& error) {
            return error.code();
        }
        return {};
    }

    std::shared_ptr<LocalServiceClient> client;
};

TEST_F(AbandonedRequestTest, TheLateReplyOfAnAbandonedRequestIsDroppedAndTheConnectionStays) {
    const auto numbers = abandonHeldRequests(1);
    ASSERT_EQ(numbers.size(), 1u);
    // Queued before the next request's reply, so it reaches the client first.
    replyLate(numbers.front());
    EXPECT_EQ(request(client, "next"), "re next");
    EXPECT_EQ(request(client, "again"), "re again");
}

TEST_F(AbandonedRequestTest, AReplyToANumberNeverSentEndsTheConnection) {
    EXPECT_EQ(request(client, "first"), "re first");
    replyLate(99);
    // Waiting when the stray reply arrives, the request is told the service
    // broke the exchange; sent after, that the connection had ended.
    const auto error = errorOfRequest("next");
    EXPECT_TRUE(error == IPCError::illFormedFrame || error == IPCError::connectionEnded) << error.message();
}

TEST_F(AbandonedRequestTest, TooManyAbandonedRequestsWithoutRepliesEndTheConnection) {
    abandonHeldRequests(65);
    EXPECT_EQ(errorOfRequest("next"), IPCError::connectionEnded);
}

}  // namespace
}  // namespace vantely::ipc
