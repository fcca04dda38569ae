// The service checks against real servers on 127.0.0.1:5900, each in a
// network namespace of its own: our socket is connected, and checked, on
// the thread inside it while the server runs there.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/ScratchNetwork.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely {
namespace {

using Event = AccessDiagnosticEvent;
using Verification = NativeScreenSharingVerificationError;
using testing::TestSocket;

/// Where XvncOptions start Xvnc unless told otherwise.
constexpr std::uint16_t checkedServerPort = NativeScreenSharingProbe::defaultPort;

/// What runs in the namespace for one row: the server, and our socket to it.
struct ServicePeer {
    testing::TestXvnc xvnc;
    std::optional<testing::BackgroundProcess> process;
    TestSocket listener;
    TestSocket client;

    /// Starts Xvnc with `options` and connects our socket to its port; why
    /// the row cannot run, if it cannot.
    std::optional<std::string> connectToXvnc(const testing::XvncOptions& options) {
        auto unavailable = xvnc.start(options);
        connectTo(options.port);
        return unavailable;
    }
    /// Xvnc run from a copy of TigerVNC's server in the row's own folder,
    /// the copy kept or deleted once it runs.
    enum class TheCopy { kept, deleted };
    std::optional<std::string> connectToACopyOfXvnc(TheCopy copy) {
        testing::XvncOptions options;
        options.executable = xvnc.directory.file("Xtigervnc");
        std::filesystem::copy_file("/usr/bin/Xtigervnc", options.executable);
        auto unavailable = connectToXvnc(options);
        if (copy == TheCopy::deleted) std::filesystem::remove(options.executable);
        return unavailable;
    }
    void connectTo(std::uint16_t port) { client = testing::connectToLoopback(port); }
};

/// A TCP socket for [::1]:`port`, made ready by `use` (bind and listen, or
/// connect); an empty one when that failed.
template <class Use>
TestSocket onIPv6Loopback(std::uint16_t port, Use use) {
    TestSocket socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    if (!use(socket.fd(), reinterpret_cast<const sockaddr*>(&address), socklen_t(sizeof address))) socket.reset();
    return socket;
}

/// A python3 server on 127.0.0.1:5900 that accepts and keeps every connection.
constexpr const char* pythonVNCImpostor = R"(
import socket
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 5900))
listener.listen(8)
held = []
while True:
    held.append(listener.accept()[0])
)";

struct ServiceRow {
    std::string label;
    /// Starts the server and connects our socket; why the row cannot run, if it cannot.
    std::function<std::optional<std::string>(ServicePeer&)> arrange;
    /// The verification failure, or nothing when the checks pass.
    std::optional<Verification> failure;
    /// The step whose span records it.
    Event::Stage failedStep = Event::Stage::nativeReservation;
};

std::vector<ServiceRow> serviceCheckRows() {
    return {
        {"Xvnc of this user on 5900", [](ServicePeer& peer) { return peer.connectToXvnc(testing::XvncOptions{}); },
         std::nullopt},
        {"Xvnc on another port",
         [](ServicePeer& peer) {
             testing::XvncOptions options;
             options.port = checkedServerPort + 1;
             return peer.connectToXvnc(options);
         },
         Verification::loopbackEndpoint},
        {"a server on the IPv6 loopback address",
         [](ServicePeer& peer) -> std::optional<std::string> {
             peer.listener = onIPv6Loopback(checkedServerPort, [](int fd, const sockaddr* address, socklen_t length) {
                 return ::bind(fd, address, length) == 0 && ::listen(fd, 8) == 0;
             });
             if (peer.listener.fd() < 0) return "no IPv6 loopback address here";
             peer.client = onIPv6Loopback(checkedServerPort, [](int fd, const sockaddr* address, socklen_t length) {
                 return ::connect(fd, address, length) == 0;
             });
             return std::nullopt;
         },
         Verification::loopbackEndpoint},
        {"a python3 server",
         [](ServicePeer& peer) -> std::optional<std::string> {
             peer.process.emplace(std::vector<std::string>{"python3", "-c", pythonVNCImpostor});
             if (!testing::eventually([&] {
                     peer.connectTo(checkedServerPort);
                     return peer.client.fd() >= 0;
                 }))
                 return "python3 did not listen";
             return std::nullopt;
         },
         Verification::jobConfiguration},
        {"Xvnc of another user",
         [](ServicePeer& peer) {
             testing::XvncOptions options;
             options.runAsUID = 65534;
             return peer.connectToXvnc(options);
         },
         Verification::processSignature, Event::Stage::nativeIdentity},
        {"a copy of Xtigervnc the system did not install",
         [](ServicePeer& peer) { return peer.connectToACopyOfXvnc(ServicePeer::TheCopy::kept); },
         Verification::processExecutable, Event::Stage::nativeIdentity},
        {"a server whose executable was deleted",
         [](ServicePeer& peer) { return peer.connectToACopyOfXvnc(ServicePeer::TheCopy::deleted); },
         Verification::processExecutable, Event::Stage::nativeIdentity},
    };
}

/// The service checks' events, as "stage/outcome" with the verification failure.
std::vector<std::string> serviceCheckSteps(const testing::RecordedEvents& recorded) {
    std::vector<std::string> steps;
    for (const auto& event : recorded.events()) {
        if (event.stage != Event::Stage::nativeReservation && event.stage != Event::Stage::nativeIdentity) continue;
        std::string step = std::string(caseName(event.stage)) + "/" + std::string(caseName(event.outcome));
        if (event.nativeVerificationFailure) step += "/" + std::string(caseName(*event.nativeVerificationFailure));
        steps.push_back(step);
    }
    return steps;
}

std::vector<std::string> expectedServiceCheckSteps(const ServiceRow& row) {
    if (!row.failure)
        return {"nativeReservation/started", "nativeReservation/succeeded", "nativeIdentity/started",
                "nativeIdentity/succeeded"};
    std::string failed = "/failed/" + std::string(caseName(*row.failure));
    if (row.failedStep == Event::Stage::nativeReservation)
        return {"nativeReservation/started", "nativeReservation" + failed};
    return {"nativeReservation/started", "nativeReservation/succeeded", "nativeIdentity/started",
            "nativeIdentity" + failed};
}

class NativeServiceCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SCRATCH_NETWORK();
        if (testing::runProcess({"sh", "-c", "command -v Xvnc && command -v python3"}).exitCode != 0)
            GTEST_SKIP() << "Xvnc (tigervnc-standalone-server) and python3 are needed";
    }
};

TEST_F(NativeServiceCheckTest, TheServerHoldingOurConnectionMustBeAKnownSystemServerOfThisUser) {
    for (const ServiceRow& row : serviceCheckRows()) {
        testing::RecordedEvents recorded;
        std::optional<std::string> skipped;
        std::optional<Verification> failure;
        testing::inScratchNetwork([&] {
            ServicePeer peer;
            skipped = row.arrange(peer);
            if (skipped) return;
            ASSERT_GE(peer.client.fd(), 0) << row.label << ": our socket did not connect";
            failure = testing::failureCaseOf<Verification>(
                [&] { NativeScreenSharingProbe::validateService(peer.client.fd()); });
        });
        if (skipped) {
            ADD_FAILURE() << row.label << " could not run: " << *skipped;
            continue;
        }
        EXPECT_EQ(failure, row.failure) << row.label;
        EXPECT_EQ(serviceCheckSteps(recorded), expectedServiceCheckSteps(row)) << row.label;
    }
}

TEST_F(NativeServiceCheckTest, AListenerThatNeverAcceptsIsGivenUpAfterTheRetryWindow) {
    testing::RecordedEvents recorded;
    std::optional<Verification> failure;
    std::chrono::steady_clock::duration taken{};
    testing::inScratchNetwork([&] {
        // Connections complete in its queue; nobody accepts them.
        TestSocket listener = testing::listenOnLoopbackAt(checkedServerPort);
        TestSocket client = testing::connectToLoopback(checkedServerPort);
        ASSERT_GE(client.fd(), 0);
        auto start = std::chrono::steady_clock::now();
        failure = testing::failureCaseOf<Verification>([&] { NativeScreenSharingProbe::validateService(client.fd()); });
        taken = std::chrono::steady_clock::now() - start;
    });
    EXPECT_EQ(failure, Verification::jobPID) << "the last attempt's failure";
    EXPECT_GE(taken, std::chrono::seconds(2)) << "given up before the window closed";
    EXPECT_EQ(serviceCheckSteps(recorded),
              (std::vector<std::string>{"nativeReservation/started", "nativeReservation/failed/jobPID"}));
}

}  // namespace
}  // namespace vantely
