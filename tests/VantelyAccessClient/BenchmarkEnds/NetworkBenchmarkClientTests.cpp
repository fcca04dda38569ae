// The client's lifecycle: its transport from the service URL, one test at a
// time, and close() with and without a running test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"
#include "tests/VantelyAccessClient/Benchmark/NetworkBenchmarkLinkTesting.hpp"

namespace vantely {
namespace {

// Builds clients directly and works their turn through admit() and release(); no path test is run.
class NetworkBenchmarkClientTest : public ::testing::Test {
protected:
    testing::BenchmarkHostSetUp host{1'700'000'000};

    std::unique_ptr<NetworkBenchmarkClient> client(std::string_view serviceURL,
                                                   TransportTestPolicy policy = TransportTestPolicy::defaultPolicy()) {
        return std::make_unique<NetworkBenchmarkClient>(host.link({}), *URL::parse(serviceURL), policy);
    }
};

TEST_F(NetworkBenchmarkClientTest, PlainHTTPIsAdmittedOnlyForALoopbackServiceAndTheTestPolicyIsKept) {
    // The two flags differ, so a client that swapped them would fail the comparison below.
    auto local = client("http://127.0.0.1:8080", TransportTestPolicy{.directTCP = false, .directUDP = true});
    EXPECT_EQ(local->transport().relayURL.scheme(), "ws");
    EXPECT_EQ(local->transport().testPolicy, (TransportTestPolicy{.directTCP = false, .directUDP = true}));
    // For a host that is not loopback, the refusal comes as an exception from the constructor,
    // before a client exists.
    EXPECT_ANY_THROW(client("http://192.0.2.1:8080"));
}

TEST_F(NetworkBenchmarkClientTest, CloseWithoutATestOnlyMarksTheClientClosed) {
    auto benchmark = client("http://127.0.0.1:8080");
    benchmark->storeHostPolicy({.directTCP = false, .directUDP = false});
    benchmark->close();
    EXPECT_TRUE(benchmark->isClosed());
    // close() also drops the host policy stored above, although no test was running.
    EXPECT_EQ(benchmark->hostPolicy(), std::nullopt);
    // A repeated close must do no harm, and it does not reopen the client: the admit below is
    // still refused.
    benchmark->close();
    EXPECT_TRUE(benchmark->isClosed());
    EXPECT_FALSE(benchmark->admit(std::make_shared<BenchmarkResources>())) << "no test after close";
}

TEST_F(NetworkBenchmarkClientTest, OneTestAtATimeAndCloseEndsTheRunningOne) {
    auto benchmark = client("http://127.0.0.1:8080");
    int closed = 0;
    auto running = std::make_shared<BenchmarkResources>();
    running->registerClose([&] { ++closed; });
    ASSERT_TRUE(benchmark->admit(running));
    // The refused call must neither replace the running test nor close it; the count below is
    // still 0. The client then closes the resources it admitted first.
    EXPECT_FALSE(benchmark->admit(std::make_shared<BenchmarkResources>())) << "busy";
    EXPECT_EQ(closed, 0);
    benchmark->close();
    EXPECT_EQ(closed, 1);
}

TEST_F(NetworkBenchmarkClientTest, DestroyingTheClientClosesTheRunningTest) {
    int closed = 0;
    // The test keeps its own reference to `running`, so the registry outlives the client. The
    // count can therefore reach 1 only because the client closes it on destruction, not because
    // its last owner went away.
    auto running = std::make_shared<BenchmarkResources>();
    running->registerClose([&] { ++closed; });
    auto benchmark = client("http://127.0.0.1:8080");
    ASSERT_TRUE(benchmark->admit(running));
    benchmark.reset();
    EXPECT_EQ(closed, 1);
}

TEST_F(NetworkBenchmarkClientTest, AReleasedTestMakesRoomForTheNext) {
    auto benchmark = client("http://127.0.0.1:8080");
    ASSERT_TRUE(benchmark->admit(std::make_shared<BenchmarkResources>()));
    // Without this the second admit would be refused as busy, as the client does not free the turn
    // by itself.
    benchmark->release();
    EXPECT_TRUE(benchmark->admit(std::make_shared<BenchmarkResources>()));
}

}  // namespace
}  // namespace vantely
