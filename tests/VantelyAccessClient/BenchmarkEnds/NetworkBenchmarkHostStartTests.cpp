/*
 * Checks the ways in which starting a benchmark host fails: the sharing service answers the
 * publication with something other than ok, the host was stopped beforehand, or open() refuses the
 * service URL. Each test expects an exception and then looks at what remains, through the
 * listener, the commands sent and the events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkHostTesting.hpp"

namespace vantely::testing {
namespace {

/// What the sharing service answers the publication with.
struct BenchmarkHostPublicationCase {
    std::string name;
    TemporarySharingReply reply;
};

class BenchmarkHostPublicationTest : public BenchmarkHostFixture,
                                     public ::testing::WithParamInterface<BenchmarkHostPublicationCase> {};

TEST_P(BenchmarkHostPublicationTest, AnythingButOkIsUnavailable) {
    sharing.setReply(GetParam().reply);
    try {
        loop.run(host->start());
        ADD_FAILURE() << "started";
    } catch (const NetworkBenchmarkFailure& failure) {
        EXPECT_EQ(failure.code(), NetworkBenchmarkError::unavailable);
    }
    // The listener is in the state even though the start failed, so closing it is left to the
    // stop() below.
    auto listener = host->state().withLock([](const NetworkBenchmarkHost::State& state) { return state.listener; });
    ASSERT_TRUE(listener);
    // What opening does with a failed start.
    host->stop();
    EXPECT_FALSE(listener->boundPort()) << "the listener closed";
    waitUntil([&] { return sharing.withdrawals() == 1; }, "the withdrawal");
    const auto commands = sharing.commands();
    // The publication and then its withdrawal: a publication that was refused is still withdrawn.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<TemporarySharingCommand::Publish>(commands.front().value));
    EXPECT_EQ(events.all(), std::vector<NetworkBenchmarkHostEvent>{NetworkBenchmarkHostEvent::stopped()});
}

// An Invitation is a well-formed reply of the wrong kind, and it must give the same unavailable
// code as an outright Failure.
INSTANTIATE_TEST_SUITE_P(
    Replies, BenchmarkHostPublicationTest,
    ::testing::Values(BenchmarkHostPublicationCase{"Failure",
                                                   {TemporarySharingReply::Failure{PairingError::unavailable}}},
                      BenchmarkHostPublicationCase{"Invitation", {TemporarySharingReply::Invitation{}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BenchmarkHostPublicationTest, StartOnAStoppedHostClosesItsListener) {
    host->stop();
    try {
        loop.run(host->start());
        ADD_FAILURE() << "started";
    } catch (const NetworkBenchmarkFailure& failure) {
        EXPECT_EQ(failure.code(), NetworkBenchmarkError::cancelled);
    }
    // Compares two counts because the withdrawal from stop() may not have arrived yet: 0 and 0 or
    // 1 and 1 both pass, while a publication would raise only the second.
    EXPECT_EQ(sharing.withdrawals(), sharing.commands().size()) << "nothing published";
}

TEST(BenchmarkHostOpenTest, RefusesAServiceURLBeforeStartingAnything) {
    runtime::testing::TestLoop loop;
    std::vector<NetworkBenchmarkHostEvent> events;
    NetworkBenchmarkHost::Environment environment;
    environment.executor = loop.executor();
    EXPECT_ANY_THROW(loop.run(NetworkBenchmarkHost::open(
        *URL::parse("http://example.com"), {}, [&](NetworkBenchmarkHostEvent event) { events.push_back(event); },
        environment)));
    // A refused URL must not even produce a stopped event.
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace vantely::testing
