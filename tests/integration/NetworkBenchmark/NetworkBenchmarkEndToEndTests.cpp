// Both ends of the benchmark over loopback through the service stand-in: the
// host opened as the command opens it, its link handed to a client that
// tests the relay and adaptive paths by turns over the one share. (The UDP
// paths need a direct route of their family, which loopback never shows:
// the lab tests them.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkHostTesting.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely {
namespace {

class NetworkBenchmarkEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.answers()); }

    testing::LoopbackServiceStandIn service;
    runtime::testing::TestLoop loop;
    testing::BenchmarkHostEvents events;
    const URL serviceURL = *URL::parse(service.origin("http"));
};

TEST_F(NetworkBenchmarkEndToEndTest, SixTestsInARowPassThroughOneShare) {
    auto host = loop.run(NetworkBenchmarkHost::open(serviceURL, TransportTestPolicy::defaultPolicy(), events.sink()));
    NetworkBenchmarkClient client(host->currentLink(), serviceURL, TransportTestPolicy::defaultPolicy());
    constexpr std::int64_t bytes = 200000;
    for (int test = 0; test < 6; ++test) {
        const auto path = test % 2 == 0 ? NetworkBenchmarkPath::relay : NetworkBenchmarkPath::adaptive;
        SCOPED_TRACE("test " + std::to_string(test + 1) + ", " + std::string(caseName(path)));
        std::vector<std::string> progress;
        const auto result = loop.run(client.run(path, {.bytesPerDirection = bytes, .pingCount = 3},
                                                [&](std::string_view stage) { progress.emplace_back(stage); }));
        ASSERT_EQ(result.status, NetworkBenchmarkResult::passed)
            << (result.error ? caseName(*result.error) : "") << " at " << result.stage;
        ASSERT_TRUE(result.upload && result.download);
        EXPECT_EQ(result.upload->bytes(), bytes);
        EXPECT_EQ(result.download->bytes(), bytes);
        EXPECT_EQ(result.upload->sha256(), result.download->sha256()) << "one pattern both ways";
        EXPECT_EQ(result.idleRTTMilliseconds.size(), 3u);
        if (path == NetworkBenchmarkPath::relay) {
            EXPECT_EQ(result.routing, NetworkBenchmarkRouting::relay);
        }
        EXPECT_FALSE(progress.empty());
        // A local test service asks no router for a mapping.
        ASSERT_TRUE(result.remoteAfter && result.remoteAfter->tcpMapping);
        EXPECT_EQ(result.remoteAfter->tcpMapping->state, NetworkBenchmarkMappingDiagnostics::State::notRequested);
    }
    host->stop();
    EXPECT_TRUE(host->isClosed());
    const auto told = events.all();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), NetworkBenchmarkHostEvent::stopped());
}

}  // namespace
}  // namespace vantely
