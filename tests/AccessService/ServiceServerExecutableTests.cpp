#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/AccessService/ServiceServerHarness.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"

namespace vantely::testing {
namespace {

bool acceptsConnections(std::uint16_t port) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    return !error;
}

TEST(ServiceServerExecutable, ServesOverTLSAndStopsCleanlyOnSIGTERM) {
    TemporaryDirectory directory;
    ASSERT_TRUE(makeTestAuthority(directory, "access.vantely.app"));
    auto port = std::to_string(unusedLoopbackPort());
    BackgroundProcess service({VANTELY_ACCESS_SERVICE, "--listen", "127.0.0.1:" + port, "--certificate",
                               directory.file("server.pem"), "--private-key", directory.file("server-key.pem"),
                               "--state", directory.file("state.sqlite3"), "--lease-seconds", "3600"});
    ASSERT_TRUE(serverEventually([&] { return acceptsConnections(static_cast<std::uint16_t>(std::stoi(port))); }));
    auto answer = runProcess({"curl", "-sS", "--noproxy", "*", "--max-redirs", "0", "--tlsv1.3", "--cacert",
                              directory.file("ca.pem"), "--resolve", "access.vantely.app:" + port + ":127.0.0.1",
                              "-o", "/dev/null", "-w", "%{http_code}", "https://access.vantely.app:" + port + "/v1/none",
                              "--data-binary", "{}"});
    EXPECT_EQ(answer.output, "404");
    service.stop();
    EXPECT_EQ(service.finish(), 0);
}

struct CommandLineCase {
    const char* label;
    std::vector<std::string> arguments;
    int exitCode;
};

TEST(ServiceServerExecutable, RefusesCommandLinesItCannotHonour) {
    // A refused start may already have opened its state file: keep it out of the source tree.
    TemporaryDirectory directory;
    const std::vector<CommandLineCase> cases{
        {"help", {"--help"}, 0},
        {"an unknown flag", {"--listen", "127.0.0.1:0", "--plain", "--verbose"}, 2},
        {"a lease past the clients' limit", {"--listen", "127.0.0.1:0", "--plain", "--lease-seconds", "86401"}, 2},
        {"plain on a public address", {"--listen", "198.20.0.1:0", "--plain"}, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        std::vector<std::string> command{VANTELY_ACCESS_SERVICE};
        command.insert(command.end(), test.arguments.begin(), test.arguments.end());
        command.insert(command.end(), {"--state", directory.file("state.sqlite3")});
        EXPECT_EQ(runProcess(command).exitCode, test.exitCode);
    }
}

}  // namespace
}  // namespace vantely::testing
