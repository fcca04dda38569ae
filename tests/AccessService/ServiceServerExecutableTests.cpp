#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

/// How many of the descriptors below `limit` the process `pid` has open
/// (above it are only those it inherited before its limit was lowered).
std::size_t openDescriptorCount(const std::string& pid, std::size_t limit) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd"))
        if (std::stoul(entry.path().filename().string()) < limit) ++count;
    return count;
}

/// Whether a request on `connection` is answered, the connection kept open
/// (400 from the pairing handler: the body is no command).
bool answersOn(RawServerConnection& connection) {
    connection.send("POST /v1/pairing HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    auto head = connection.receiveThrough("\r\n\r\n");
    // Its body is taken too, so that the next answer is read from its start.
    const std::string lengthField = "Content-Length: ";
    if (auto field = head.find(lengthField); field != std::string::npos)
        connection.receive(std::stoul(head.substr(field + lengthField.size())));
    return head.starts_with("HTTP/1.1 400 ");
}

TEST(ServiceServerExecutable, OutOfDescriptorsKeepsServingItsConnectionsAndAcceptsAgainOnceSomeEnd) {
    constexpr std::size_t descriptors = 48;
    TemporaryDirectory directory;
    auto port = unusedLoopbackPort();
    // The shell tells its process id, lowers the limit and becomes the service. One loop thread: each loop
    // holds descriptors of its own (its epoll, wake-up and timer), which would take most of the 48.
    BackgroundProcess service({"/bin/sh", "-c", "echo $$ > \"$0\" && ulimit -n " + std::to_string(descriptors) +
                               " && exec \"$@\"", directory.file("pid"), VANTELY_ACCESS_SERVICE, "--listen",
                               "127.0.0.1:" + std::to_string(port), "--plain", "--state",
                               directory.file("state.sqlite3"), "--threads", "1"});
    std::unique_ptr<RawServerConnection> earliest;
    ASSERT_TRUE(serverEventually([&] {
        try {
            earliest = std::make_unique<RawServerConnection>(port);
        } catch (const boost::system::system_error&) {
            return false;  // not listening yet
        }
        return answersOn(*earliest);
    }));
    auto pid = directory.read("pid");
    pid.erase(pid.find_last_not_of('\n') + 1);
    auto descriptorsAtRest = openDescriptorCount(pid, descriptors);
    // A sanitized build checks a polymorphic type through a pipe the first
    // time it meets the type, and fails the check when no descriptor is free
    // for the pipe: a connection served to its end meets the server's types
    // while descriptors are still free.
    {
        RawServerConnection passing(port);
        EXPECT_TRUE(answersOn(passing));
    }
    ASSERT_TRUE(serverEventually([&] { return openDescriptorCount(pid, descriptors) == descriptorsAtRest; }));

    // More idle connections than the service has descriptors: those it
    // cannot take wait in its listening queue.
    std::vector<TestSocket> idle;
    for (std::size_t count = 0; count < descriptors + 16; ++count) idle.push_back(connectToLoopback(port));
    ASSERT_TRUE(serverEventually([&] { return openDescriptorCount(pid, descriptors) == descriptors; }));
    EXPECT_TRUE(answersOn(*earliest));

    // Once enough of them end, the queue drains and a newcomer is answered.
    idle.erase(idle.begin(), idle.begin() + descriptors);
    RawServerConnection newcomer(port);
    EXPECT_TRUE(answersOn(newcomer));

    idle.clear();
    EXPECT_TRUE(serverEventually([&] { return openDescriptorCount(pid, descriptors) == descriptorsAtRest + 1; }));
    EXPECT_TRUE(answersOn(*earliest));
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
