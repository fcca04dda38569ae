/*
 * Pins the size limits of one client exchange from both sides. A command is encoded and measured
 * before it is handed on, and a reply is measured on arrival; the longest permitted size passes
 * and a larger one ends in invalidRequest.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"
#include "tests/VantelyLinkPlatform/Worker/WorkerClientTesting.hpp"

namespace vantely {
namespace {

using testing::ClientLoop;
using testing::ScriptedWorld;

WorkerCommand policyChangeSigned(std::size_t signatureBytes) {
    GroupBundle bundle;
    // The signature is only ballast: its length sets the size of the encoded command.
    bundle.genesis.signature = Bytes(signatureBytes, 0x41);
    return WorkerCommand{WorkerCommand::PolicyChanged{bundle}};
}

TEST(AfterLoginWorkerExchange, ACommandOverItsLimitIsRefusedBeforeAnythingIsSent) {
    constexpr std::size_t limit = WorkerControlLimits::maximumCommandBytes;
    // Encoding with an empty signature measures everything except the base64 text, so the rest of
    // the limit is left for it.
    const std::size_t base = encodeWorkerCommand(policyChangeSigned(0)).size();
    // The signature is written in base64: four characters for three bytes.
    const std::size_t fitting = (limit - base) / 4 * 3;
    ASSERT_LE(encodeWorkerCommand(policyChangeSigned(fitting)).size(), limit);
    ASSERT_GT(encodeWorkerCommand(policyChangeSigned(fitting + 1)).size(), limit);

    ScriptedWorld world;
    world.answers = {testing::reflecting()};
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, world.options());

    EXPECT_EQ(loop.failureOf(client.exchange(policyChangeSigned(fitting + 1))), WorkerControlError::invalidRequest);
    // An empty list proves that the refusal came from the client and not from the scripted worker.
    EXPECT_TRUE(world.commands.empty());
    EXPECT_EQ(loop.failureOf(client.exchange(policyChangeSigned(fitting))), std::nullopt);
    EXPECT_EQ(world.commands.size(), 1u);
}

TEST(AfterLoginWorkerExchange, AReplyOfItsLimitIsReadAndALongerOneRefused) {
    constexpr std::size_t limit = WorkerControlLimits::maximumReplyBytes;
    const std::string reply =
        encodeWorkerReply(testing::statusReply(testing::workerSnapshot(testing::Phase::available, true, 1)));
    ScriptedWorld world;
    auto options = world.options();
    // Captured by reference and changed between the exchanges, so one client meets both sizes. It
    // must not be below the reply's own length, or the subtraction would wrap.
    std::size_t replyBytes = 0;
    options.wireExchange = [&](std::string) -> runtime::asio::awaitable<std::string> {
        // JSON allows the padding after the document.
        co_return reply + std::string(replyBytes - reply.size(), ' ');
    };
    ClientLoop loop;
    AfterLoginWorkerClient client(loop.executor(), world.store(), true, options);

    replyBytes = limit;
    EXPECT_EQ(loop.failureOf(client.exchange(WorkerCommand{WorkerCommand::Status{}})), std::nullopt);
    // The extra byte is only a space and the JSON stays valid, so the refusal can come from the
    // length alone.
    replyBytes = limit + 1;
    EXPECT_EQ(loop.failureOf(client.exchange(WorkerCommand{WorkerCommand::Status{}})),
              WorkerControlError::invalidRequest);
}

}  // namespace
}  // namespace vantely
