// Both ends of the benchmark over loopback through the service stand-in: the
// host opened as the command opens it, its link handed to a client that
// tests the relay and adaptive paths by turns over the one share. (The UDP
// paths need a direct route of their family, which loopback never shows:
// the lab tests them.)

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Files/DescriptorIO.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkConsoleLine.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommand.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"
#include "tests/support/Subprocess.hpp"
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

/// The host command over the stand-in, its console on pipes: the command
/// line's own steps around a host opened as it opens one.
struct HostCommandRun {
    std::int32_t status = -1;
    std::string output;
    UUID invitation;
};

struct HostCommandRow {
    const char* name;
    /// The command's standard input, which then ends.
    std::string input;
    bool linkFileExists = false;
    std::int32_t status = 0;
    /// The line that comes just before the host's stop.
    std::string lineBeforeStop;
};

// The command ends the process right after it returns: whatever way it
// stopped the host, the service holds no live invitation by then.
TEST_F(NetworkBenchmarkEndToEndTest, AHostCommandRevokesItsLinkBeforeItEnds) {
    const std::vector<HostCommandRow> rows = {
        {"return", "\n", false, 0, "Synthetic network tests only. Press Return to revoke the link and stop."},
        {"refusedLinkFile", "", true, 1, "The link file exists. Name a new file with --link-file."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TemporaryDirectory folder;
        const std::string linkFile = folder.file("link.txt");
        if (row.linkFileExists) std::ofstream(linkFile) << "taken\n";
        int input[2], output[2];
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::pipe(output), 0);
        files::writeAll(input[1], viewOf(row.input));
        ::close(input[1]);
        HostCommandRun run;
        {
            ConsoleLine line(input[0]);
            NetworkBenchmarkCommand::Environment environment = NetworkBenchmarkCommand::Environment::live();
            environment.console = {output[1], &line};
            environment.openHost = [&](URL, TransportTestPolicy policy, NetworkBenchmarkHost::Event event)
                -> runtime::asio::awaitable<NetworkBenchmarkCommand::Host> {
                auto opening = NetworkBenchmarkHost::open(serviceURL, policy, std::move(event));
                std::shared_ptr<NetworkBenchmarkHost> host = co_await std::move(opening);
                run.invitation = host->parts().invitation.payload.id;
                co_return NetworkBenchmarkCommand::Host{[host] { return host->currentLink(); },
                                                        [host] { return host->isClosed(); },
                                                        [host] { return host->stopAndSettle(); }};
            };
            run.status = loop.run(NetworkBenchmarkCommand::run({"host", "--link-file", linkFile},
                                                               TransportTestPolicy::defaultPolicy(), environment));
        }
        ::close(output[1]);
        run.output = std::string(textOf(files::readUpTo(output[0], 1 << 20)));
        ::close(input[0]);
        ::close(output[0]);

        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.lineBeforeStop + "\nBenchmark host stopped.\n"), std::string::npos)
            << run.output;
        auto sharing = TemporarySharingTransport::live(serviceURL, true, loop.executor());
        try {
            loop.run(sharing.send({TemporarySharingCommand::Inspect{run.invitation}}));
            ADD_FAILURE() << "the invitation is still live";
        } catch (const PairingFailure& failure) {
            EXPECT_EQ(std::string(failure.what()), "expired");
        }
    }
}

}  // namespace
}  // namespace vantely
