// Two benchmark models with the real host and client against the service in
// the namespace lab under its own name: one hosts and copies its link, the
// other pastes it and tests the relay path. The models run in a child
// process started inside the lab namespace, so that the process's background
// pools, whose threads open the sockets and look up the names, begin there.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Platform/Runtime/MainActor.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TestLinkPlatform.hpp"

namespace vantely::testing {
namespace {

/// Set for the child process that runs the models inside the lab.
constexpr const char* networkBenchmarkModelLabInside = "VANTELY_BENCHMARK_MODEL_LAB_INSIDE";

using NetworkBenchmarkModelLab = ServiceLabSuite;

TEST_F(NetworkBenchmarkModelLab, AHostedLinkPastedIntoAnotherModelPassesTheRelayPath) {
    inNamespace("host1", [&] { awaitService(); });
    ASSERT_FALSE(HasFatalFailure());
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto run = runProcess(NetLab::inside(
        prefix_, "host1",
        {"env", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_OUTPUT",
         std::string(networkBenchmarkModelLabInside) + "=1", "timeout", "300", self,
         "--gtest_filter=NetworkBenchmarkModelLabInside.*"}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

/// Runs the main actor until `done` holds or `limit` passes.
bool networkBenchmarkModelLabRunUntil(boost::asio::io_context& context, const std::function<bool()>& done,
                                      std::chrono::seconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        context.restart();
        context.run_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(NetworkBenchmarkModelLabInside, HostAndController) {
    if (!std::getenv(networkBenchmarkModelLabInside)) GTEST_SKIP() << "runs only inside the lab, started by the lab test";
    boost::asio::io_context context;
    auto installation = runtime::MainActor::install(context.get_executor());
    TestLinkPlatform hostDesk;
    TestLinkPlatform controllerDesk;
    auto environmentOf = [](TestLinkPlatform& desk) {
        auto environment = NetworkBenchmarkModelEnvironment::live(desk.platform(runtime::Clock::continuous()),
                                                                   runtime::Clock::continuous());
        // The user's stored settings stay out of the test.
        environment.ends.loadPolicy = [] { return TransportTestPolicy::defaultPolicy(); };
        return environment;
    };
    auto host = NetworkBenchmarkModel::create(false, environmentOf(hostDesk));
    auto controller = NetworkBenchmarkModel::create(false, environmentOf(controllerDesk));

    host->startHosting();
    ASSERT_TRUE(networkBenchmarkModelLabRunUntil(
        context, [&] { return !host->isPreparing(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(host->isHosting()) << (host->error() ? caseName(*host->error()) : "no error");
    host->copyLink();
    ASSERT_TRUE(host->copied());

    controllerDesk.pasteboard = hostDesk.pasteboard;
    controller->pasteLink();
    ASSERT_TRUE(controller->hasLink()) << (controller->error() ? caseName(*controller->error()) : "no error");
    controller->startRun(NetworkBenchmarkPath::relay);
    bool sawHostTesting = false;
    ASSERT_TRUE(networkBenchmarkModelLabRunUntil(
        context,
        [&] {
            sawHostTesting = sawHostTesting || host->hostingPath() == NetworkBenchmarkPath::relay;
            return !controller->isRunning();
        },
        std::chrono::seconds(240)));
    ASSERT_EQ(controller->results().size(), 1u);
    const auto& result = controller->results().front();
    EXPECT_EQ(result.path(), NetworkBenchmarkPath::relay);
    EXPECT_EQ(result.status, NetworkBenchmarkResult::passed)
        << (result.error ? caseName(*result.error) : "") << " at " << result.stage;
    EXPECT_TRUE(sawHostTesting);
    EXPECT_EQ(controller->stage(), "");

    host->shutdown();
    controller->shutdown();
    EXPECT_FALSE(host->isHosting());
    // The stopped host's last events arrive and are ignored.
    networkBenchmarkModelLabRunUntil(context, [] { return false; }, std::chrono::seconds(1));
    host.reset();
    controller.reset();
    context.restart();
    context.poll();
}

}  // namespace
}  // namespace vantely::testing
