// Each benchmark path between real namespaces: where its route exists it
// passes with both transfers whole, where it does not it fails with the
// error it met, recorded in the report.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/MappingRouterLab.hpp"
#include "tests/integration/NetworkBenchmark/NetworkBenchmarkLab.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely {
namespace {

using testing::eventually;
using testing::NetLab;

class NetworkBenchmarkLab : public testing::NetworkBenchmarkLabSuite {
protected:
    /// Runs `path` from `role` with 1 MiB each way; the one result of the report.
    NetworkBenchmarkResult runPath(const std::string& role, NetworkBenchmarkPath path, int expectedStatus) {
        const auto run = control(role, {"run", "--path", std::string(caseName(path)), "--mib", "1"});
        EXPECT_EQ(run.exitCode, expectedStatus) << run.output << directory_.read("report.json");
        const auto results = report().results;
        EXPECT_EQ(results.size(), 1u) << run.output;
        return results.empty() ? NetworkBenchmarkResult(path, NetworkBenchmarkDate::now()) : results.front();
    }
};

TEST_F(NetworkBenchmarkLab, TheLANsIPv4AndRelayPathsPass) {
    SKIP_WITHOUT_LAB();
    ASSERT_NO_FATAL_FAILURE(startHost());
    // Not udp6: on a loaded machine its handshake can outlast the 4-s limit
    // while the host's IPv6 path is still unchecked; its family wait is
    // tested on the virtual clock.
    for (auto path : {NetworkBenchmarkPath::relay, NetworkBenchmarkPath::udp4, NetworkBenchmarkPath::localTCP,
                      NetworkBenchmarkPath::adaptive})
        expectPassed(runPath("ub", path, 0), mebibyte);
    EXPECT_TRUE(host_->running()) << host_->output();
    EXPECT_EQ(host_->finish(), 0) << host_->output();
}

TEST_F(NetworkBenchmarkLab, FromBehindAnotherNATTheRoutedPathsPassAndTheLocalOneIsUnavailable) {
    SKIP_WITHOUT_LAB();
    ASSERT_NO_FATAL_FAILURE(startHost());
    // Not udp6: host1 has no IPv6 route to the LAN.
    for (auto path : {NetworkBenchmarkPath::relay, NetworkBenchmarkPath::udp4, NetworkBenchmarkPath::mappedTCP,
                      NetworkBenchmarkPath::adaptive}) {
        const auto result = runPath("host1", path, 0);
        expectPassed(result, mebibyte);
        // The host's traversal mapping service mapped its listener at the router.
        if (path == NetworkBenchmarkPath::mappedTCP) {
            ASSERT_TRUE(result.remoteAfter && result.remoteAfter->tcpMapping);
            EXPECT_EQ(result.remoteAfter->tcpMapping->state, NetworkBenchmarkMappingDiagnostics::State::advertised);
        }
    }

    const auto local = runPath("host1", NetworkBenchmarkPath::localTCP, 2);
    EXPECT_EQ(local.status, NetworkBenchmarkResult::unavailable);
    EXPECT_TRUE(local.error) << "a recorded error";
    ASSERT_TRUE(local.tcpDiagnostics);
    EXPECT_FALSE(local.tcpDiagnostics->attempts.empty());
    EXPECT_TRUE(std::none_of(local.tcpDiagnostics->attempts.begin(), local.tcpDiagnostics->attempts.end(),
                             [](const auto& attempt) { return attempt.succeeded; }));
}

// The host refuses the first UDP test; its policy, cached from that refusal,
// skips the next before any network activity. (After a passed test the
// client would skip both: every host snapshot carries the policy.)
TEST_F(NetworkBenchmarkLab, AHostWithoutDirectUDPSkipsTheUDPPathsOfAValidation) {
    SKIP_WITHOUT_LAB();
    hostDevice_.restrictTests(true, false);
    ASSERT_NO_FATAL_FAILURE(startHost());
    const auto validation = control("ub", {"validate", "--mib", "1"}, "udp4\nudp6\nrelay\nlocalTCP\nquit\n");
    EXPECT_EQ(validation.exitCode, 2) << validation.output;
    const auto results = report().results;
    ASSERT_EQ(results.size(), 4u) << validation.output;
    EXPECT_EQ(results[0].status, NetworkBenchmarkResult::skipped);
    EXPECT_EQ(results[0].stage, "disabled-by-host-test-settings");
    EXPECT_EQ(results[1].status, NetworkBenchmarkResult::skipped);
    EXPECT_EQ(results[1].stage, "disabled-by-test-settings") << "the host's policy, as the client cached it";
    expectPassed(results[2], mebibyte);
    expectPassed(results[3], mebibyte);
}

/// ub's link slowed to 20 Mbit/s for a test, so an upload of 32 MiB lasts.
class SlowedLink {
public:
    explicit SlowedLink(const std::string& prefix) : prefix_(prefix) {
        ok_ = testing::runProcess(NetLab::inside(prefix_, "ub",
                                                 {"tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "20mbit",
                                                  "burst", "32kbit", "latency", "400ms"}))
                  .exitCode == 0;
    }
    ~SlowedLink() { testing::runProcess(NetLab::inside(prefix_, "ub", {"tc", "qdisc", "del", "dev", "eth0", "root"})); }
    bool ok() const { return ok_; }

private:
    std::string prefix_;
    bool ok_ = false;
};

TEST_F(NetworkBenchmarkLab, AHostKilledDuringTheUploadFailsThatPathAndTheValidationGoesOn) {
    SKIP_WITHOUT_LAB();
    ASSERT_NO_FATAL_FAILURE(startHost());
    SlowedLink slowed(prefix_);
    ASSERT_TRUE(slowed.ok());
    auto command =
        controllerDevice_.command({"validate", "--mib", "32", "--link-file", linkFile(), "--output", reportFile()});
    testing::LabPeerProcess controller(prefix_, "ub", command);
    const auto linesOf = [&](NetworkBenchmarkPath path) { return controller.all(std::string(caseName(path)) + ":"); };
    const auto printed = [&](NetworkBenchmarkPath path, const std::string& text) {
        const auto lines = linesOf(path);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    ASSERT_TRUE(controller.tell("relay"));
    ASSERT_TRUE(
        eventually([&] { return printed(NetworkBenchmarkPath::relay, "upload") || !controller.running(); }, patience));
    ASSERT_TRUE(printed(NetworkBenchmarkPath::relay, "upload")) << controller.output();
    host_->crash();
    ASSERT_TRUE(eventually([&] { return reportedResults() == 1 || !controller.running(); }, patience))
        << controller.output();
    ASSERT_TRUE(controller.tell("localTCP"));
    ASSERT_TRUE(eventually([&] { return reportedResults() == 2 || !controller.running(); }, patience))
        << controller.output();
    ASSERT_TRUE(controller.tell("quit"));
    EXPECT_EQ(controller.finish(), 2) << controller.output();

    const auto results = report().results;
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, NetworkBenchmarkResult::failed);
    EXPECT_EQ(results[0].stage, "upload");
    EXPECT_TRUE(results[0].error) << "a recorded error";
    // What the test measured before the upload stays in its result.
    EXPECT_EQ(results[0].idleRTTMilliseconds.size(), 12u);
    EXPECT_TRUE(results[0].remoteBefore);
    EXPECT_FALSE(results[0].upload);
    EXPECT_NE(results[1].status, NetworkBenchmarkResult::passed);
}

/// The ports of ua that the lab's router maps now, from its leases
/// ("TCP:external:address:internal:...").
std::vector<std::uint16_t> portsMappedForUA(const std::string& prefix) {
    std::vector<std::uint16_t> ports;
    std::istringstream leases(NetLab::upnpLeases(prefix));
    for (std::string line; std::getline(leases, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
        if (fields.size() > 3 && fields[2] == NetLab::upnpAddressOfA)
            ports.push_back(static_cast<std::uint16_t>(std::stoul(fields[3])));
    }
    return ports;
}

// The process ends once the command returns: the router must have let go by then.
TEST_F(NetworkBenchmarkLab, AHostEndedByReturnLeavesNoMappingAtTheRouter) {
    SKIP_WITHOUT_LAB();
    ASSERT_NO_FATAL_FAILURE(startHost());
    std::vector<std::uint16_t> mapped;
    ASSERT_TRUE(eventually([&] { return !(mapped = portsMappedForUA(prefix_)).empty(); }, patience))
        << host_->output();
    ASSERT_TRUE(host_->tell(""));
    EXPECT_EQ(host_->finish(), 0) << host_->output();
    for (const auto port : mapped) EXPECT_EQ(testing::routerTracesOfPort(prefix_, port), std::vector<std::string>{});
}

/// `command` with its standard output a pipe that nobody reads any more, and
/// SIGPIPE's default action, whatever its starter ignored.
std::vector<std::string> withClosedOutput(std::vector<std::string> command) {
    command.insert(command.begin(), {"python3", "-c",
                                     "import os, signal, sys\n"
                                     "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
                                     "unread, written = os.pipe()\n"
                                     "os.close(unread)\n"
                                     "os.dup2(written, 1)\n"
                                     "os.execvp(sys.argv[1], sys.argv[1:])\n"});
    return command;
}

TEST_F(NetworkBenchmarkLab, AHostAndAControllerWithClosedOutputsRunATestAndEndWithTheirStatus) {
    SKIP_WITHOUT_LAB();
    host_ = std::make_unique<testing::LabPeerProcess>(
        prefix_, "ua", withClosedOutput(hostDevice_.command({"host", "--link-file", linkFile()})));
    ASSERT_TRUE(eventually(
        [&] { return !host_->running() || (std::filesystem::exists(linkFile()) && !directory_.read("link.txt").empty()); },
        patience));
    ASSERT_TRUE(host_->running()) << "the host ended";
    auto command = controllerDevice_.command(
        {"run", "--path", "relay", "--mib", "1", "--link-file", linkFile(), "--output", reportFile()});
    command.insert(command.begin(), {"timeout", std::to_string(controllerLimitSeconds)});
    const auto run = testing::runProcess(NetLab::inside(prefix_, "ub", withClosedOutput(command)));
    EXPECT_EQ(run.exitCode, 0);
    const auto results = report().results;
    ASSERT_EQ(results.size(), 1u);
    expectPassed(results.front(), mebibyte);
    EXPECT_TRUE(host_->running()) << "the host ended";
    EXPECT_EQ(host_->finish(), 0);
}

}  // namespace
}  // namespace vantely
