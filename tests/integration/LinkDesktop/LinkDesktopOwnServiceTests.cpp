// A deployment of one's own, set up as the README's "Run your own service"
// says and used as a person would: the access service under a name of its
// own over TLS with a private authority, coturn beside it as its STUN
// server, and every device configured by nothing but the service file in
// its home. Two windows on a private desktop in host1 pair through the
// service, the owner turns on persistent access and the worker its login
// item starts keeps the computer's presence there; a guest in host2 opens a
// share link copied from the window and is let in by the local user; the
// network benchmark runs between the hosts. Links of another deployment are
// refused, and nothing reaches that deployment.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkReport.hpp"
#include "VantelyAccessClient/Pairing/DeviceIdentityItem.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/LinkDesktop/LinkDesktopTesting.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/PairedHostEnrolment.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/ProgramHome.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

/// The deployment's names, as the lab's hosts files give them to its service machine.
constexpr const char* deploymentHost = "access.netlab.test";
/// A deployment no device of the test is configured for, at an address of its own.
constexpr const char* elsewhereHost = "access.elsewhere.test";
constexpr const char* elsewhereAddress = "198.20.0.21";

/// Long enough for a sanitized worker to start and reach the service.
constexpr auto patience = 90s;

/// A device's configuration as the README has its user write it: the
/// service file and, beside it, the private authority the service's
/// certificate comes from.
void configureDevice(const std::filesystem::path& configHome, const std::string& authority) {
    const auto folder = configHome / "vantely-link";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "service.json") << R"({
  "serviceHost": "access.netlab.test",
  "stunServers": [{"host": "stun.access.netlab.test", "port": 3478}],
  "trustedAuthorities": "authority.pem"
}
)";
    std::filesystem::copy_file(authority, folder / "authority.pem");
}

/// `link` as another deployment would make it: the same shape, naming its host.
std::string ofAnotherDeployment(std::string link) {
    const std::string ours = std::string("https://") + deploymentHost + "/";
    if (link.rfind(ours, 0) == 0) link.replace(0, ours.size(), std::string("https://") + elsewhereHost + "/");
    return link;
}

/// The folders of one device's user in a fresh temporary folder; what
/// `command` runs sees nothing of the test's environment but the path and
/// the sanitizers' options.
class DeviceHome {
public:
    DeviceHome() { makeProgramHome(path()); }
    std::filesystem::path path() const { return directory_.path(); }

    std::vector<std::string> command(const std::vector<std::string>& argv) const {
        std::vector<std::string> line{"env", "-i"};
        const auto folders = programHomeEnvironment(path());
        line.insert(line.end(), folders.begin(), folders.end());
        for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(variable)) line.push_back(std::string(variable) + "=" + value);
        line.insert(line.end(), argv.begin(), argv.end());
        return line;
    }

private:
    TemporaryDirectory directory_;
};

/// The folders of a program's home as the program's own code names them.
files::UserEnvironment environmentOf(const std::filesystem::path& home) {
    return {.home = (home / "home").string(),
            .dataHome = (home / "data").string(),
            .stateHome = (home / "state").string(),
            .cacheHome = (home / "cache").string(),
            .runtimeDirectory = (home / "run").string(),
            .configHome = (home / "config").string()};
}

/// Ends with SIGKILL every worker that runs for the user of `home` (found
/// by its runtime folder), as nothing else stops a worker its login item
/// started; waits until each is gone.
void killWorkersOf(const std::filesystem::path& home) {
    const std::string runtime = "XDG_RUNTIME_DIR=" + (home / "run").string();
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
        const auto name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto commandLine = mappingProcFile(process.path() / "cmdline", 4096);
        if (commandLine.find("--after-login-worker") == std::string::npos) continue;
        const auto environment = mappingProcFile(process.path() / "environ", 1 << 16);
        if (environment.find(runtime + '\0') == std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        ::kill(pid, SIGKILL);
        eventually([&] { return mappingProcessGone(pid); }, 10s);
    }
}

class LinkDesktopOwnService : public LinkDesktopTest {
protected:
    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        // The process-wide pools start outside every lab namespace.
        traversalExecutor();
        blockingWorkExecutor();
        prefix_ = "vdsk-" + std::to_string(::getpid());
        unavailable_ = NetLab::up(prefix_, {"internet"});
    }
    static void TearDownTestSuite() {
        if (!unavailable_) NetLab::down(prefix_);
    }

    // The desktop session starts inside host1, whose sockets its buses and display are reached by.
    void SetUp() override {
        if (unavailable_) GTEST_SKIP() << "network namespace lab unavailable: " << *unavailable_;
        ASSERT_TRUE(makeTestAuthority(directory_, deploymentHost));
        ASSERT_NO_FATAL_FAILURE(deploy());
        counters_.emplace(prefix_, "svc", "deployment", R"(
  counter stun {}
  counter elsewhere {}
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 3478 counter name stun
    ip daddr 198.20.0.21 counter name elsewhere
  }
)");
        builtInCounters_.emplace(prefix_, "stun", "builtin", R"(
  counter stun {}
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport { 3478, 19302 } counter name stun
  }
)");
        ASSERT_TRUE(counters_->added() && builtInCounters_->added());
    }
    void TearDown() override {
        if (unavailable_) return;
        for (const auto* daemon : {"access-service", "stun"}) NetLab::stopDaemon(prefix_, daemon);
    }

    /// The service machine as the README sets it up: the service with its
    /// certificate and a private state folder, and coturn as its STUN server.
    void deploy() {
        ASSERT_EQ(::mkdir(directory_.file("state").c_str(), 0700), 0);
        ASSERT_TRUE(NetLab::startDaemon(
            prefix_, "svc", "access-service",
            {VANTELY_ACCESS_SERVICE, "--listen", "0.0.0.0:443", "--listen", "[::]:443", "--certificate",
             directory_.file("server.pem"), "--private-key", directory_.file("server-key.pem"), "--state",
             directory_.file("state/access.sqlite3")}));
        ASSERT_TRUE(NetLab::startDaemon(prefix_, "svc", "stun",
                                        {"turnserver", "-n", "--stun-only", "--no-auth", "--no-cli", "--no-tls",
                                         "--no-dtls", "--no-rfc5780", "-L", "0.0.0.0", "-p", "3478", "--log-file",
                                         directory_.file("stun.log"), "--simple-log", "--no-stdout-log"}));
        ASSERT_TRUE(eventually([&] {
            return NetLab::listens(prefix_, "svc", 443) && NetLab::listens(prefix_, "svc", 3478, true);
        })) << "the service machine is not serving";
        NetLab::inNamespace(prefix_, "host2", [&] {
            ASSERT_TRUE(eventually([&] { return serviceAnswers(client()); })) << "no answer at " << deploymentHost;
        });
        // The README's check of the STUN server: it tells host2 the address its NAT shows.
        const auto stun = runProcess(
            NetLab::inside(prefix_, "host2", {"turnutils_stunclient", "-p", "3478", "stun.access.netlab.test"}));
        EXPECT_NE(stun.output.find(NetLab::nat2PublicAddress), std::string::npos) << stun.output;
    }

    /// A client of the service that trusts what a configured device trusts.
    ServiceTestClient client() const {
        return ServiceTestClient(ServiceTestAddress{deploymentHost, 443, std::nullopt, true}, directory_.file("ca.pem"));
    }

    /// The window in a fresh home configured for the deployment.
    DesktopProgram& startConfiguredWindow() {
        return startConfiguredLink(
            [&](const std::filesystem::path& home) { configureDevice(home / "config", directory_.file("ca.pem")); });
    }

    /// Xvnc on this namespace's 127.0.0.1:5900 and the desktop session; why not.
    std::optional<std::string> openDesktop() {
        if (auto failure = startXvnc(vnc_, 5900, screenFolder_)) return failure;
        return session_.start();
    }

    /// Waits until the program `app` shows `name` as a `role`, for as long as a worker may take.
    bool showsWithin(const std::string& app, const std::string& name, const std::string& role) const {
        return eventually([&] { return showsIn(app, name, role); }, patience);
    }

    /// The link the program `app` copies when its `Copy Link` is pressed.
    std::string copiedLink(const std::string& app, const std::string& kind) {
        if (!becomesEnabled(app, "Copy Link", "push button") || !pressIn(app, "Copy Link", "push button")) return {};
        std::string link;
        eventually([&] { return (link = session_.clipboard().value_or("")).find("/" + kind + "/") != std::string::npos; });
        return link;
    }

    /// Pairs `claimant` with `owner` through their windows; the owner's join link.
    std::string pair(const std::string& ownerApp, const std::string& claimantApp) {
        if (!pressIn(ownerApp, "Add Device", "push button")) return {};
        const auto link = copiedLink(ownerApp, "join");
        session_.setClipboard(link);
        EXPECT_TRUE(pressIn(claimantApp, "Join Another Group…", "push button"));
        EXPECT_TRUE(pressIn(claimantApp, "Paste Invitation Link", "push button"));
        EXPECT_TRUE(becomesEnabled(claimantApp, "Join Device Group", "push button"));
        EXPECT_TRUE(pressIn(claimantApp, "Join Device Group", "push button"));
        EXPECT_TRUE(pressIn(ownerApp, "Allow", "push button"));
        EXPECT_TRUE(showsIn(ownerApp, "Device Paired", "label"));
        EXPECT_TRUE(showsIn(claimantApp, "Device Paired", "label"));
        return link;
    }

    /// Starts a temporary share in the program `app`; its link.
    std::string startSharing(const std::string& app) {
        EXPECT_TRUE(pressIn(app, "Temporary Sharing", "list item"));
        EXPECT_TRUE(becomesEnabled(app, "Start Temporary Sharing", "push button")) << "Screen Sharing is ready";
        EXPECT_TRUE(pressIn(app, "Start Temporary Sharing", "push button"));
        return copiedLink(app, "share");
    }

    /// A guest in host2, configured for the deployment, opening `link`.
    std::unique_ptr<LabPeerProcess> startGuest(const std::string& link) {
        configureDevice(guestHome_.path() / "config", directory_.file("ca.pem"));
        return std::make_unique<LabPeerProcess>(
            prefix_, "host2", guestHome_.command({VANTELY_TEMPORARY_GUEST_PEER, "guest", "link=" + link}));
    }

    /// Whether the service holds the presence of the computer `claimant` is
    /// paired with, as that device asks: a rendezvous signed with its own
    /// key for the route its keychain keeps, answered with a presence that
    /// the owner's key signed.
    ::testing::AssertionResult servicePresentsTheOwnerTo(const DesktopProgram& claimant) const {
        const auto items = userKeychainOf(environmentOf(claimant.home()));
        const auto identity =
            DeviceIdentityItem(items, std::string(LinkListenerConfiguration::identityService)).load();
        auto keychain = PairingKeychain::create(std::string(LinkListenerConfiguration::pairingService), items);
        const auto groups = awaitOn(blockingWorkExecutor(), keychain->loadGroups());
        if (!identity) return ::testing::AssertionFailure() << "the claimant's keychain holds no identity";
        // The group of another administrator that counts the claimant a member.
        std::vector<GroupBundle> bundles = groups.joined;
        if (groups.owner) bundles.push_back(*groups.owner);
        std::optional<VerifiedDeviceGroup> group;
        const PairingDevice* asker = nullptr;
        for (const auto& bundle : bundles) {
            group = bundle.verify();
            if (group->administrator.id == identity->id) continue;
            for (const auto& member : group->members)
                if (member.id == identity->id) asker = &member;
            if (asker != nullptr) break;
        }
        if (asker == nullptr) return ::testing::AssertionFailure() << "the claimant is a member of no other group";
        const auto host = group->hostDevice(group->hostID);
        if (!host) return ::testing::AssertionFailure() << "the group has no host";
        const TestDevice device{*asker, identity->privateKey};
        const AccessRoute route{AccessRoute::Paired{group->id, group->hostID}};
        const auto service = client();
        std::string last = "no answer";
        const bool present = eventually(
            [&] {
                try {
                    const auto answer = serviceRendezvous(
                        service, device.sign(serviceRendezvousRequest(route, *asker, RendezvousRequest::Resolve{})));
                    const auto* direct = std::get_if<RendezvousResponse::Direct>(&answer);
                    if (direct == nullptr) {
                        last = "an answer without the host's presence (case " + std::to_string(answer.index()) + ")";
                        return false;
                    }
                    direct->value.presence.request.verify(host->publicKey, host->id);
                    return true;
                } catch (const std::exception& failure) {
                    last = failure.what();
                    return false;
                }
            },
            patience);
        if (present) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the service's last answer: " << last;
    }

    /// The packets counter `name` of the lab table `counters` saw.
    static std::uint64_t counted(const std::string& role, const std::string& table, const std::string& name) {
        const auto listing =
            runProcess(NetLab::inside(prefix_, role, {"nft", "list", "counter", "ip", table, name})).output;
        const auto at = listing.find("packets ");
        return at == std::string::npos ? 0 : std::stoull(listing.substr(at + 8));
    }

    /// Ends every program, the owner's worker among them, then the session;
    /// a failure shows their side first. Runs inside host1.
    struct Ending {
        LinkDesktopOwnService& test;
        const DesktopProgram* owner = nullptr;
        ~Ending() {
            if (HasFailure()) test.reportFailure();
            if (owner != nullptr) killWorkersOf(owner->home());
            test.endSession();
        }
    };

    static inline std::string prefix_;
    static inline std::optional<std::string> unavailable_;

    TemporaryDirectory directory_;
    std::optional<LabNftTable> counters_;
    std::optional<LabNftTable> builtInCounters_;
    TemporaryDirectory screenFolder_;
    std::optional<XvncServer> vnc_;
    DeviceHome guestHome_;
};

TEST_F(LinkDesktopOwnService, DevicesConfiguredForItPairShareKeepTheComputerReachableAndTestTheNetwork) {
    NetLab::inNamespace(prefix_, "host1", [&] {
        Ending ending{*this};
        if (auto failure = openDesktop()) FAIL() << *failure;
        const auto& owner = startConfiguredWindow();
        auto& claimant = startConfiguredWindow();
        ending.owner = &owner;
        const auto ownerApp = instanceOf(owner);
        const auto claimantApp = instanceOf(claimant);
        ASSERT_TRUE(becomesEnabled(ownerApp, "Add Device", "push button")) << "the owner's computer is prepared";
        ASSERT_TRUE(becomesEnabled(claimantApp, "Join Another Group…", "push button"));

        const auto joinLink = pair(ownerApp, claimantApp);
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(joinLink.rfind("https://access.netlab.test/join/", 0), 0u) << joinLink;

        // The pairing sheet's last step is the one that keeps the computer reachable.
        ASSERT_TRUE(pressIn(ownerApp, "Turn On", "push button"));
        ASSERT_TRUE(showsWithin(ownerApp, "Persistent Access Is On", "label"));
        screenshot("desktop-own-service-persistent-access");
        const auto autostart = owner.home() / "config" / "autostart";
        EXPECT_TRUE(std::filesystem::is_directory(autostart) && !std::filesystem::is_empty(autostart))
            << "the worker's login item is an autostart entry";
        EXPECT_TRUE(servicePresentsTheOwnerTo(claimant)) << "the worker keeps the computer's presence at the service";
        // The claimant's part is done; the owner's window is the one the guest meets.
        claimant.stop();

        const auto shareLink = startSharing(ownerApp);
        ASSERT_EQ(shareLink.rfind("https://access.netlab.test/share/", 0), 0u) << shareLink;
        auto guest = startGuest(shareLink);
        ASSERT_TRUE(guest->await("connected", patience)) << guest->output();
        ASSERT_TRUE(showsWithin(ownerApp, "Allow", "push button")) << "the local user is asked";
        screenshot("desktop-own-service-guest-consent");
        ASSERT_TRUE(pressIn(ownerApp, "Allow", "push button"));
        EXPECT_EQ(guest->await("answer", patience), "00000000") << guest->output();
        EXPECT_EQ(guest->await("screen", patience), "1024x768") << guest->output();
        EXPECT_TRUE(guest->await("pixel", patience)) << guest->output();
    });

    // The network benchmark between two more devices configured the same way.
    DeviceHome benchmarkHost, benchmarkController;
    for (const auto* device : {&benchmarkHost, &benchmarkController})
        configureDevice(device->path() / "config", directory_.file("ca.pem"));
    const auto linkFile = directory_.file("benchmark-link.txt");
    LabPeerProcess host(prefix_, "host1",
                        benchmarkHost.command({VANTELY_LINK_PROGRAM, "--network-benchmark", "host", "--link-file",
                                               linkFile}));
    ASSERT_TRUE(host.await("Private", patience)) << host.output();
    const auto controlled = runProcess(NetLab::inside(
        prefix_, "host2",
        benchmarkController.command({"timeout", "600", VANTELY_LINK_PROGRAM, "--network-benchmark", "run", "--path",
                                     "relay", "--mib", "1", "--link-file", linkFile, "--output",
                                     directory_.file("report.json")})));
    ASSERT_EQ(controlled.exitCode, 0) << controlled.output;
    const auto report = coding::decodeJSON<NetworkBenchmarkReport>(directory_.read("report.json"), 1 << 22);
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results.front().status, NetworkBenchmarkResult::passed);

    for (const auto* file : {"access.sqlite3", "access.sqlite3-wal", "access.sqlite3-shm"}) {
        struct stat status{};
        ASSERT_EQ(::stat(directory_.file(std::string("state/") + file).c_str(), &status), 0) << file;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << file;
    }
    EXPECT_GT(counted("svc", "deployment", "stun"), 0u) << "the devices asked the deployment's STUN server";
    EXPECT_EQ(counted("stun", "builtin", "stun"), 0u) << "and never the built-in ones";
    EXPECT_EQ(counted("svc", "deployment", "elsewhere"), 0u);
}

TEST_F(LinkDesktopOwnService, LinksOfAnotherDeploymentAreRefusedAndNothingReachesIt) {
    NetLab::inNamespace(prefix_, "host1", [&] {
        Ending ending{*this};
        if (auto failure = openDesktop()) FAIL() << *failure;
        const auto& owner = startConfiguredWindow();
        const auto& claimant = startConfiguredWindow();
        const auto ownerApp = instanceOf(owner);
        const auto claimantApp = instanceOf(claimant);
        ASSERT_TRUE(becomesEnabled(ownerApp, "Add Device", "push button"));
        ASSERT_TRUE(becomesEnabled(claimantApp, "Join Another Group…", "push button"));

        ASSERT_TRUE(pressIn(ownerApp, "Add Device", "push button"));
        const auto joinLink = ofAnotherDeployment(copiedLink(ownerApp, "join"));
        ASSERT_EQ(joinLink.rfind(std::string("https://") + elsewhereHost + "/join/", 0), 0u) << joinLink;
        session_.setClipboard(joinLink);
        ASSERT_TRUE(pressIn(claimantApp, "Join Another Group…", "push button"));
        ASSERT_TRUE(pressIn(claimantApp, "Paste Invitation Link", "push button"));
        EXPECT_TRUE(showsIn(claimantApp, "That is not a valid invitation link.", "label"));
        EXPECT_TRUE(hidesIn(claimantApp, "Join Device Group", "push button"));
        screenshot("desktop-own-service-other-deployment");
        session_.run({"xdotool", "key", "Escape"});

        const auto shareLink = ofAnotherDeployment(startSharing(ownerApp));
        ASSERT_EQ(shareLink.rfind(std::string("https://") + elsewhereHost + "/share/", 0), 0u) << shareLink;
        auto guest = startGuest(shareLink);
        EXPECT_EQ(guest->await("refused", patience), "invalidLink") << guest->output();
    });
    EXPECT_EQ(counted("svc", "deployment", "elsewhere"), 0u) << "nothing went to " << elsewhereAddress;
}

}  // namespace
}  // namespace vantely::testing
