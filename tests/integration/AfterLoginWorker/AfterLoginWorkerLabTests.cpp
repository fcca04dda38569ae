// Persistent access end to end in the lab's lan segment. The owner's Mac is
// lan-a: Xvnc on 127.0.0.1:5900, the service stand-in on its loopback, the
// device identity and group that pairing left in the user's keychain. The
// application (worker_control_peer in its "app" mode, one process per call)
// enables persistent access through the worker client and the autostart
// login item, which starts the same program as the worker; a paired iPad in
// lan-b then views the screen through the worker's listener, inspection sees
// one local connection, and a pause takes the listener away.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/PairedHostEnrolment.hpp"
#include "tests/integration/RelayScopeLabEnd.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/integration/VNCViewing.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely {
namespace {

using testing::eventually;
using testing::NetLab;

constexpr std::chrono::seconds workerPatience{60};
/// More than any line the peer prints.
constexpr std::size_t longestPeerLine = 64 * 1024;

/// What one call of the application printed: the rest of its first line
/// starting with `word`, if any.
std::optional<std::string> printed(const testing::ProcessResult& result, const std::string& word) {
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(word + " ", 0) == 0) return line.substr(word.size() + 1);
    return std::nullopt;
}

class AfterLoginWorkerLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        build({"lan"});
    }

    void SetUp() override {
        SKIP_WITHOUT_LAB();
        for (const auto* folder : {"/state", "/config", "/home"})
            std::filesystem::create_directory(home_.base() + folder);
        std::optional<std::string> noServer;
        inNamespace("lan-a", [&] {
            noServer = testing::startXvnc(vnc_, screenSharingPort, directory_);
            if (noServer) return;
            direct_ = testing::vncSnapshot(screenSharingPort, directory_.file("direct.jpg"));
            service_.emplace();
            if (!service_->answers()) return;
            pairing_.emplace(service_->client());
            owned_ = pairing_->pair();
            claimantGroup_ = pairing_->group(pairing_->claimant);
        });
        if (noServer) GTEST_SKIP() << *noServer;
        ASSERT_FALSE(direct_.empty()) << "vncsnapshot (package vncsnapshot) failed against Xvnc itself";
        ASSERT_TRUE(claimantGroup_) << "the stand-in did not pair the devices";
        testing::enrolPairedHost(testing::userKeychainOf(environment()),
                                 DeviceIdentity{pairing_->owner.device.id, pairing_->owner.key}, *owned_);
        const auto& claimant = pairing_->claimant;
        directory_.write("ipad.json", coding::canonicalJSON(testing::RelayScopeLabEnd{
                                          pairing_->route(), claimant.device, claimant.key.rawRepresentation(),
                                          pairing_->owner.device}));
        directory_.write("group.json", coding::canonicalJSON(*claimantGroup_));
    }

    void TearDown() override {
        if (unavailable_) return;
        // Whatever a failed test left running: the worker, then the rest.
        testing::runProcess({"pkill", "-KILL", "-x", "-f", workerCommandLine()});
        vnc_.reset();
        service_.reset();
    }

    /// One call of the application in lan-a.
    testing::ProcessResult application(const std::string& operation) const {
        std::vector<std::string> command{"env",
                                         "HOME=" + home_.base() + "/home",
                                         "XDG_RUNTIME_DIR=" + home_.runtimeDirectory(),
                                         "XDG_DATA_HOME=" + home_.dataDirectory(),
                                         "XDG_STATE_HOME=" + home_.base() + "/state",
                                         "XDG_CONFIG_HOME=" + home_.base() + "/config",
                                         "VANTELY_ACCESS_SERVICE_URL=" + service_->origin("http") + "/",
                                         VANTELY_WORKER_CONTROL_PEER,
                                         "app",
                                         operation};
        return testing::runProcess(NetLab::inside(prefix_, "lan-a", command));
    }
    std::optional<AfterLoginWorkerSnapshot> snapshotOf(const testing::ProcessResult& result) const {
        auto text = printed(result, "snapshot");
        if (!text) return std::nullopt;
        return coding::decodeJSON<AfterLoginWorkerSnapshot>(*text, longestPeerLine);
    }

    /// The TCP port the worker's listener takes in lan-a; 0 while there is none.
    static std::uint16_t workerListenerPort() {
        const auto listing = testing::runProcess(NetLab::inside(prefix_, "lan-a", {"ss", "-Htlnp"})).output;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("((\"vantely-link\",") == std::string::npos) continue;
            std::istringstream fields(line);
            std::string state, received, sent, local;
            fields >> state >> received >> sent >> local;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1)));
        }
        return 0;
    }

    /// The paired iPad in lan-b, connecting to the worker's listener at `port`.
    std::unique_ptr<testing::LabPeerProcess> startIPad(std::uint16_t port) const {
        return std::make_unique<testing::LabPeerProcess>(
            prefix_, "lan-b",
            std::vector<std::string>{VANTELY_PAIRED_VIEWER_PEER, "view",
                                     "endpoint=" + NetLab::lanAddressOfA + ":" + std::to_string(port),
                                     "end=" + directory_.file("ipad.json"), "group=" + directory_.file("group.json"),
                                     "picture=" + directory_.file("through-worker.jpg")});
    }
    /// The picture the iPad took through the worker; empty when it took none.
    std::string pictureOfIPad(testing::LabPeerProcess& iPad) const {
        iPad.tell("view");
        if (!iPad.await("viewed", workerPatience)) return {};
        return testing::contentsOf(directory_.file("through-worker.jpg"));
    }

private:
    static constexpr std::uint16_t screenSharingPort = 5900;

    files::UserEnvironment environment() const {
        return {.home = home_.base() + "/home",
                .dataHome = home_.dataDirectory(),
                .stateHome = home_.base() + "/state",
                .runtimeDirectory = home_.runtimeDirectory(),
                .configHome = home_.base() + "/config"};
    }
    /// The worker's command line, as its login item starts it.
    static std::string workerCommandLine() {
        return std::filesystem::canonical(VANTELY_WORKER_CONTROL_PEER).string() + " --after-login-worker";
    }

    testing::MappingServiceHome home_;
    testing::TemporaryDirectory directory_;
    std::optional<testing::XvncServer> vnc_;
    std::string direct_;
    std::optional<testing::LoopbackServiceStandIn> service_;
    std::optional<testing::ServicePairing> pairing_;
    std::optional<GroupBundle> owned_;
    std::optional<GroupBundle> claimantGroup_;

protected:
    const std::string& directPicture() const { return direct_; }
};

TEST_F(AfterLoginWorkerLab, TheApplicationEnablesAWorkerThatAPairedIPadViewsThroughUntilItPauses) {
    SKIP_WITHOUT_LAB();
    const auto enabled = application("enable");
    ASSERT_EQ(enabled.exitCode, 0) << enabled.output;
    const auto accepted = snapshotOf(enabled);
    ASSERT_TRUE(accepted) << enabled.output;
    EXPECT_TRUE(accepted->desiredEnabled);

    std::optional<AfterLoginWorkerSnapshot> status;
    ASSERT_TRUE(eventually(
        [&] {
            status = snapshotOf(application("status"));
            return status && status->phase == AfterLoginWorkerSnapshot::Phase::available;
        },
        workerPatience))
        << (status ? coding::encode(*status).dump() : "no snapshot");
    std::uint16_t port = 0;
    ASSERT_TRUE(eventually([&] { return (port = workerListenerPort()) != 0; }, workerPatience));

    auto iPad = startIPad(port);
    ASSERT_TRUE(iPad->await("connected", workerPatience)) << iPad->output();
    testing::ProcessResult inspected;
    std::optional<LinkConnectivitySnapshot> network;
    eventually(
        [&] {
            inspected = application("inspect");
            auto text = printed(inspected, "network");
            network = text ? std::optional(coding::decodeJSON<LinkConnectivitySnapshot>(*text, longestPeerLine))
                           : std::nullopt;
            return network && network->localConnections == 1;
        },
        workerPatience);
    EXPECT_EQ(printed(inspected, "inspected"), "1 0 none") << inspected.output;
    ASSERT_TRUE(network) << inspected.output;
    EXPECT_EQ(network->validated(), *network);
    EXPECT_EQ(network->localConnections, 1);
    const auto picture = pictureOfIPad(*iPad);
    EXPECT_FALSE(picture.empty()) << iPad->output();
    EXPECT_TRUE(picture == directPicture()) << "the pictures differ";
    iPad->finish();

    const auto paused = application("pause");
    ASSERT_EQ(paused.exitCode, 0) << paused.output;
    // The worker confirmed the pause and keeps running, paused.
    EXPECT_EQ(printed(application("inspect"), "inspected"), "1 1 none");
    EXPECT_TRUE(eventually([&] { return workerListenerPort() == 0; }, workerPatience)) << "the listener stays";
    auto refused = startIPad(port);
    EXPECT_FALSE(refused->await("connected", workerPatience));
    EXPECT_TRUE(refused->first("failed")) << refused->output();
}

}  // namespace
}  // namespace vantely
