// The service checks' steps over values: which failure each finding gives,
// and how long an unsettled server end is asked again.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/NativeSharing/NativeServiceSteps.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Verification = NativeScreenSharingVerificationError;
using native_service::SocketAddress;
using screensharing::ServerEnd;
using screensharing::ServerProcess;

// The steps take the user and the port as arguments, so these fixed values make the results
// independent of who runs the tests and of what listens on the machine.
constexpr uid_t stepsOurUID = 1000;
constexpr std::uint16_t stepsServerPort = 5900;

SocketAddress ipv4Address(std::vector<std::uint8_t> address, std::uint16_t port) {
    return SocketAddress{AF_INET, Bytes(address.begin(), address.end()), port};
}

// Fills the address from the right, as the leading bytes of these addresses are zero. {1} becomes
// fifteen zeros and a 1, which is ::1; {0xff, 0xff, 127, 0, 0, 1} becomes ten zeros and those six
// bytes, which is ::ffff:127.0.0.1. At most 16 bytes may be given, or the copy would start before
// the buffer.
SocketAddress ipv6Address(std::vector<std::uint8_t> address, std::uint16_t port) {
    Bytes bytes(16, 0);
    std::copy(address.begin(), address.end(), bytes.begin() + static_cast<std::ptrdiff_t>(16 - address.size()));
    return SocketAddress{AF_INET6, bytes, port};
}

// The baseline that the steps accept: our user, a running state and a known server under /usr/bin.
// The tables change one property at a time, so a failure points at that property. The pid is a
// parameter so that a second holder can differ from the first.
ServerProcess heldXvncProcess(pid_t pid = 4242) {
    return ServerProcess{.pid = pid,
                         .realUID = stepsOurUID,
                         .effectiveUID = stepsOurUID,
                         .state = 'S',
                         .executable = "/usr/bin/Xtigervnc",
                         .executableDeleted = false};
}

// The inode matters here for not being 0, the value the table below treats as a connection not
// accepted yet.
ServerEnd heldXvncEnd() { return ServerEnd{.socketUID = stepsOurUID, .inode = 77, .holders = {heldXvncProcess()}}; }

ServerEnd heldZombieEnd() {
    ServerEnd end = heldXvncEnd();
    end.holders.front().state = 'Z';
    return end;
}

// Turns a step that throws into a word the tables can compare: the name of the verification error,
// or "passes" when the step returns normally.
template <class Step>
std::string stepVerdictOf(Step step) {
    auto failure = testing::failureCaseOf<Verification>(step);
    return failure ? std::string(caseName(*failure)) : "passes";
}

TEST(NativeServiceStepsTest, TheEndpointsMustBeOurLoopbackConnectionToTheServer) {
    struct Case {
        std::string label;
        std::optional<SocketAddress> local;
        std::optional<SocketAddress> peer;
        std::string verdict;
    };
    const auto loopback = ipv4Address({127, 0, 0, 1}, 40000);
    const auto server = ipv4Address({127, 0, 0, 1}, stepsServerPort);
    // Rows differ from "ours" in what they break. "not loopback" has the same address at both ends
    // and the right port, so matching ends are not enough. The IPv6 rows are loopback too, even in
    // mapped form, and are still refused: the connection has to be plain IPv4 on 127.0.0.1.
    const std::vector<Case> cases{
        {"ours", loopback, server, "passes"},
        {"no local address", std::nullopt, server, "loopbackEndpoint"},
        {"no peer address", loopback, std::nullopt, "loopbackEndpoint"},
        {"port 0", ipv4Address({127, 0, 0, 1}, 0), server, "loopbackEndpoint"},
        {"another loopback address", ipv4Address({127, 0, 0, 2}, 40000), server, "loopbackEndpoint"},
        {"not loopback", ipv4Address({192, 168, 1, 2}, 40000), ipv4Address({192, 168, 1, 2}, stepsServerPort),
         "loopbackEndpoint"},
        {"IPv6 loopback", ipv6Address({1}, 40000), ipv6Address({1}, stepsServerPort), "loopbackEndpoint"},
        {"IPv4-mapped loopback", ipv6Address({0xff, 0xff, 127, 0, 0, 1}, 40000),
         ipv6Address({0xff, 0xff, 127, 0, 0, 1}, stepsServerPort), "loopbackEndpoint"},
        {"another server port", loopback, ipv4Address({127, 0, 0, 1}, 5901), "loopbackEndpoint"},
        {"a server elsewhere", loopback, ipv4Address({127, 0, 0, 2}, stepsServerPort), "loopbackEndpoint"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(stepVerdictOf([&] { native_service::checkLoopbackEndpoint(row.local, row.peer, stepsServerPort); }),
                  row.verdict)
            << row.label;
}

TEST(NativeServiceStepsTest, TheAddressesOfAConnectedSocketAreReadFromTheKernel) {
    testing::TestSocket listener = testing::listenOnLoopback();
    testing::TestSocket client = testing::connectToLoopback(listener.localPort());
    auto local = native_service::localAddressOf(client.fd());
    auto peer = native_service::peerAddressOf(client.fd());
    // Both are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(local && peer);
    EXPECT_EQ(local->family, AF_INET);
    EXPECT_EQ(local->address, (Bytes{127, 0, 0, 1}));
    EXPECT_NE(local->port, 0);
    EXPECT_EQ(peer->port, listener.localPort());
    // The same pair of addresses is judged twice, with the listener's own port and then with 5900,
    // so the expected port alone changes the verdict.
    EXPECT_EQ(stepVerdictOf([&] { native_service::checkLoopbackEndpoint(local, peer, listener.localPort()); }),
              "passes");
    EXPECT_EQ(stepVerdictOf([&] { native_service::checkLoopbackEndpoint(local, peer, stepsServerPort); }),
              "loopbackEndpoint");
    EXPECT_FALSE(native_service::peerAddressOf(listener.fd())) << "a listener has no peer";
}

TEST(NativeServiceStepsTest, TheServerEndMustBeAcceptedAndHeldByOneRunningServer) {
    struct Case {
        std::string label;
        screensharing::ServerEndLookup lookup;
        std::string verdict;
    };
    // Starts from a fresh valid end on each call and returns it by value, so a change made for one
    // row cannot leak into another.
    auto with = [](auto change) {
        ServerEnd end = heldXvncEnd();
        change(end);
        return end;
    };
    auto second = heldXvncProcess(4243);
    // Several holders are accepted when they run the same program, as a server that has forked
    // does. An inode of 0 settles the matter even if holders are listed, and pids 0 and 1 do not
    // count as a server.
    const std::vector<Case> cases{
        {"one server", heldXvncEnd(), "passes"},
        {"two processes of the server", with([&](ServerEnd& end) { end.holders.push_back(second); }), "passes"},
        {"the query failed", screensharing::ServerEndQueryFailed{ENOBUFS}, "jobQuery"},
        {"no such socket", screensharing::ServerEndMissing{}, "jobSockets"},
        {"not accepted yet", with([](ServerEnd& end) { end.inode = 0, end.holders.clear(); }), "jobPID"},
        {"inode 0 with holders", with([](ServerEnd& end) { end.inode = 0; }), "jobPID"},
        {"no holder seen", with([](ServerEnd& end) { end.holders.clear(); }), "jobPID"},
        {"held by init", with([](ServerEnd& end) { end.holders.front().pid = 1; }), "jobPID"},
        {"held by pid 0", with([](ServerEnd& end) { end.holders.front().pid = 0; }), "jobPID"},
        {"held by two programs", with([&](ServerEnd& end) {
             // The first holder stays valid and the second one breaks the rule, so a check that
             // looked at the front alone would wrongly pass this row and the similar ones below.
             end.holders.push_back(second);
             end.holders.back().executable = "/usr/bin/python3.11";
         }),
         "jobPID"},
        {"one holder's file deleted", with([&](ServerEnd& end) {
             end.holders.push_back(second);
             end.holders.back().executableDeleted = true;
         }),
         "jobPID"},
        {"one holder unnamed", with([&](ServerEnd& end) {
             // With two holders, one without a name cannot be shown to run the same program, so
             // this is jobPID. A single unnamed holder gets past checkKnownServer and is refused
             // by checkServerExecutable.
             end.holders.push_back(second);
             end.holders.back().executable.reset();
         }),
         "jobPID"},
        {"a zombie", with([](ServerEnd& end) { end.holders.front().state = 'Z'; }), "jobNotRunning"},
        {"dead", with([](ServerEnd& end) { end.holders.front().state = 'X'; }), "jobNotRunning"},
        {"one of two a zombie", with([&](ServerEnd& end) {
             end.holders.push_back(second);
             end.holders.back().state = 'Z';
         }),
         "jobNotRunning"},
        {"stopped by a debugger", with([](ServerEnd& end) { end.holders.front().state = 't'; }), "passes"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(stepVerdictOf([&] { native_service::reservedServerEnd(row.lookup); }), row.verdict) << row.label;
}

TEST(NativeServiceStepsTest, OnlyWhatComesAndGoesIsAskedAgain) {
    std::vector<std::string> retried;
    // Goes through all the error cases, so a new one that becomes retried shows up here. The four
    // expected are the failures reservedServerEnd gives in the table above; wrong endpoints,
    // programs or users are final at once.
    for (Verification error : allCases<Verification>())
        if (native_service::isRetried(error)) retried.emplace_back(caseName(error));
    EXPECT_EQ(retried, (std::vector<std::string>{"jobQuery", "jobNotRunning", "jobPID", "jobSockets"}));
}

TEST(NativeServiceStepsTest, AnUnsettledServerEndIsAskedAgainForTwoSecondsAndTheLastFailureStands) {
    struct Case {
        std::string label;
        /// What each attempt finds, the last one for every attempt after it.
        std::vector<screensharing::ServerEndLookup> findings;
        std::string verdict;
        int attempts;
    };
    // Forty attempts are the whole window: 2 s divided into pauses of 50 ms. In the last two rows
    // the first finding gives a different error from the later ones (jobPID before jobQuery,
    // jobSockets before jobNotRunning), which shows that the last failure is reported and not the
    // first.
    const std::vector<Case> cases{
        {"settled at once", {heldXvncEnd()}, "passes", 1},
        {"accepted on the third attempt", {ServerEnd{}, ServerEnd{}, heldXvncEnd()}, "passes", 3},
        {"never accepted", {ServerEnd{}}, "jobPID", 40},
        {"accepted, then the query keeps failing",
         {ServerEnd{}, screensharing::ServerEndQueryFailed{EIO}},
         "jobQuery",
         40},
        {"gone, then a zombie", {screensharing::ServerEndMissing{}, heldZombieEnd()}, "jobNotRunning", 40},
    };
    for (const auto& row : cases) {
        // A clock that moves only when the code under test pauses, so the two-second window passes
        // without real waiting and the number of attempts is exact.
        runtime::ContinuousInstant now{};
        std::vector<runtime::ContinuousClock::duration> pauses;
        int attempts = 0;
        auto verdict = stepVerdictOf([&] {
            // The index stops at the last finding. With three findings the attempts read 0, 1, 2
            // and then 2 again; with one they all read 0.
            native_service::reserveServerEnd(
                [&] { return row.findings[std::min<std::size_t>(attempts++, row.findings.size() - 1)]; },
                [&] { return now; },
                [&](runtime::ContinuousClock::duration pause) {
                    pauses.push_back(pause);
                    now += pause;
                });
        });
        EXPECT_EQ(verdict, row.verdict) << row.label;
        EXPECT_EQ(attempts, row.attempts) << row.label;
        for (auto pause : pauses) EXPECT_EQ(pause, 50ms) << row.label;
        // The attempts start at 0, 50 and so on up to 1950 ms, and the pause after the fortieth
        // brings the clock to exactly 2 s, where the retries end.
        if (row.attempts == 40) {
            EXPECT_EQ(now, runtime::ContinuousInstant{} + 2s) << row.label;
        }
    }
}

TEST(NativeServiceStepsTest, TheServerMustBeAKnownVNCServer) {
    struct Case {
        std::string label;
        std::optional<std::string> executable;
        std::string verdict;
    };
    // The last part of the path decides: x11vnc passes from an unusual folder, while Xtigervnc/sh
    // is judged as sh. Where the program is installed is left to checkServerExecutable.
    const std::vector<Case> cases{
        {"TigerVNC", "/usr/bin/Xtigervnc", "passes"},
        {"x11vnc elsewhere", "/opt/vnc/bin/x11vnc", "passes"},
        {"python", "/usr/bin/python3.11", "jobConfiguration"},
        {"a server's name as a folder", "/usr/bin/Xtigervnc/sh", "jobConfiguration"},
        {"unnamed: left to the executable step", std::nullopt, "passes"},
    };
    for (const auto& row : cases) {
        ServerEnd end = heldXvncEnd();
        end.holders.front().executable = row.executable;
        EXPECT_EQ(stepVerdictOf([&] { native_service::checkKnownServer(end); }), row.verdict) << row.label;
    }
}

TEST(NativeServiceStepsTest, TheServerMustBeOursAndInstalledByTheSystem) {
    struct Case {
        std::string label;
        std::function<void(ServerEnd&)> change;
        std::string identity;
        std::string executable;
    };
    // Both verdicts are taken from the same changed end, so each row also shows that the other
    // step ignores the change. The socket's owner and both user ids of the holders are compared
    // separately: one that differs is enough for processSignature.
    const std::vector<Case> cases{
        {"ours", [](ServerEnd&) {}, "passes", "passes"},
        {"another user's socket", [](ServerEnd& end) { end.socketUID = 65534; }, "processSignature", "passes"},
        {"another real user", [](ServerEnd& end) { end.holders.front().realUID = 0; }, "processSignature", "passes"},
        {"another effective user", [](ServerEnd& end) { end.holders.front().effectiveUID = 0; }, "processSignature",
         "passes"},
        {"a second holder of another user",
         [](ServerEnd& end) {
             end.holders.push_back(heldXvncProcess(4243));
             end.holders.back().effectiveUID = 65534;
         },
         "processSignature", "passes"},
        {"an unnamed executable", [](ServerEnd& end) { end.holders.front().executable.reset(); }, "passes",
         "processExecutable"},
        {"a deleted executable", [](ServerEnd& end) { end.holders.front().executableDeleted = true; }, "passes",
         "processExecutable"},
        {"an executable the user installed",
         [](ServerEnd& end) { end.holders.front().executable = "/home/someone/bin/Xtigervnc"; }, "passes",
         "processExecutable"},
    };
    // Stands in for asking the system who installed a file, so no real file is needed. The deleted
    // executable still has a path under /usr/bin/ and is refused for its flag; the one under /home
    // is refused by this answer, although its name is that of a known server.
    auto installedBySystem = [](const std::string& path) { return path.starts_with("/usr/bin/"); };
    for (const auto& row : cases) {
        ServerEnd end = heldXvncEnd();
        row.change(end);
        EXPECT_EQ(stepVerdictOf([&] { native_service::checkServerIdentity(end, stepsOurUID); }), row.identity)
            << row.label;
        EXPECT_EQ(stepVerdictOf([&] { native_service::checkServerExecutable(end, installedBySystem); }), row.executable)
            << row.label;
    }
}

}  // namespace
}  // namespace vantely
