// The persistent-access model against the real worker, in a scratch home of
// its own: the model runs in one process of the peer program as the window
// application runs it, and the worker's login item starts the same program
// as the worker. The service stand-in answers on loopback, and the scratch
// keychain holds the Mac's identity and the group that pairing left there,
// so an enabled worker can serve.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/IPC/ServiceLocation.hpp"
#include "Platform/Login/RunningWorker.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginServiceConfiguration.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"
#include "tests/integration/PairedHostEnrolment.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

/// The presentations the model printed, in order, and its last word.
std::vector<std::string> persistentAccessPrinted(const testing::ProcessResult& result, const std::string& word) {
    std::vector<std::string> values;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(word + " ", 0) == 0) values.push_back(line.substr(word.size() + 1));
    return values;
}

class PersistentAccessModelWorker : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto* folder : {"/state", "/config", "/home"})
            std::filesystem::create_directory(home_.base() + folder);
        ASSERT_TRUE(service_.answers()) << "the service stand-in did not start";
        testing::ServicePairing pairing(service_.client());
        const GroupBundle owned = pairing.pair();
        testing::enrolPairedHost(testing::userKeychainOf(environment()),
                                 DeviceIdentity{pairing.owner.device.id, pairing.owner.key}, owned);
    }

    void TearDown() override {
        // The worker this test's login item started, by the process on its socket.
        const auto socket = ipc::serviceLocation(std::string(AfterLoginServiceConfiguration::socketServiceName),
                                                 environment())
                                .socketPath;
        login::stopRunningWorker(socket, std::filesystem::canonical(VANTELY_PERSISTENT_ACCESS_PEER));
    }

    files::UserEnvironment environment() const {
        return {.home = home_.base() + "/home",
                .dataHome = home_.dataDirectory(),
                .stateHome = home_.base() + "/state",
                .runtimeDirectory = home_.runtimeDirectory(),
                .configHome = home_.base() + "/config"};
    }

    /// One run of the model: `operation` until its goal, or the peer's timeout.
    testing::ProcessResult model(const std::string& operation) const {
        return testing::runProcess({"env",
                                    "HOME=" + home_.base() + "/home",
                                    "XDG_RUNTIME_DIR=" + home_.runtimeDirectory(),
                                    "XDG_DATA_HOME=" + home_.dataDirectory(),
                                    "XDG_STATE_HOME=" + home_.base() + "/state",
                                    "XDG_CONFIG_HOME=" + home_.base() + "/config",
                                    "VANTELY_ACCESS_SERVICE_URL=" + service_.origin("http") + "/",
                                    VANTELY_PERSISTENT_ACCESS_PEER,
                                    "model",
                                    operation});
    }

    testing::MappingServiceHome home_;
    testing::LoopbackServiceStandIn service_;
};

TEST_F(PersistentAccessModelWorker, EnableReachesAvailableAndPauseReachesPaused) {
    const auto enabled = model("enable");
    ASSERT_EQ(enabled.exitCode, 0) << enabled.output;
    EXPECT_EQ(persistentAccessPrinted(enabled, "performing"), std::vector<std::string>{"off"}) << enabled.output;
    const auto shownWhileEnabling = persistentAccessPrinted(enabled, "presentation");
    ASSERT_FALSE(shownWhileEnabling.empty()) << enabled.output;
    EXPECT_EQ(shownWhileEnabling.front(), "checking") << enabled.output;
    EXPECT_EQ(persistentAccessPrinted(enabled, "reached"), std::vector<std::string>{"available"}) << enabled.output;

    // A new launch of the application: the worker still serves, and the
    // first inspection shows it switched on (or, while the installation is
    // reconciled, starting).
    const auto paused = model("pause");
    ASSERT_EQ(paused.exitCode, 0) << paused.output;
    const auto performing = persistentAccessPrinted(paused, "performing");
    ASSERT_EQ(performing.size(), 1u) << paused.output;
    EXPECT_TRUE(performing[0] == "available" || performing[0] == "starting") << paused.output;
    EXPECT_EQ(persistentAccessPrinted(paused, "reached"), std::vector<std::string>{"paused"}) << paused.output;
}

}  // namespace
}  // namespace vantely
