// Internet connect plans end to end in the lab: a real host in one
// namespace, the controller's plan (internet_route_peer) in another, and
// three roads to the host: the local network (Avahi on the lan segment),
// the relay tunnel (a stand-in route whose tunnel is a socat forwarder on
// the controller's loopback) and a direct dial to the host's public-looking
// address. In each test one road can carry the connection while the others
// fail or never come up; the plan must pick it, report it, prove the host
// (both ends print the same channel binding) and end every attempt's span.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely {
namespace {

using runtime::testing::waitUntil;

/// A peer program running in a lab namespace: what it printed, its input.
class LabPeer {
public:
    LabPeer(const std::string& prefix, const std::string& role, std::vector<std::string> command)
        : output_(directory_.file("output")) {
        process_ = std::make_unique<testing::BackgroundProcess>(testing::NetLab::inside(prefix, role, command), output_);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream text(directory_.read("output"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    /// The rest of the first line starting with `word`, once printed; a
    /// text in parentheses when the peer exited or failed first.
    std::string await(const std::string& word) {
        std::optional<std::string> found;
        waitUntil(
            [&] {
                bool over = !process_->running();
                for (const auto& line : lines()) {
                    if (line.rfind(word + " ", 0) == 0 || line == word) {
                        found = line.size() > word.size() ? line.substr(word.size() + 1) : "";
                        return true;
                    }
                    over = over || line.rfind("failed", 0) == 0;
                }
                return over;
            },
            word.c_str());
        return found.value_or("(none; output: " + directory_.read("output") + ")");
    }
    /// Every line starting with `word`, without it.
    std::vector<std::string> all(const std::string& word) const {
        std::vector<std::string> found;
        for (const auto& line : lines())
            if (line.rfind(word + " ", 0) == 0) found.push_back(line.substr(word.size() + 1));
        return found;
    }
    bool write(const std::string& line) { return process_->write(line + "\n"); }
    int finish() { return process_->finish(); }

private:
    testing::TemporaryDirectory directory_;
    std::string output_;
    std::unique_ptr<testing::BackgroundProcess> process_;
};

std::string privateKeyText(const crypto::P256PrivateKey& key) { return hexEncode(key.rawRepresentation()); }
std::string publicKeyText(const crypto::P256PrivateKey& key) { return hexEncode(key.publicKey().uncompressed()); }

/// Where the host runs and how the controller's roads are set up for one winner.
struct Road {
    const char* name;
    /// The host's namespace and its address as the controller reaches it.
    const char* hostRole;
    const char* hostAddress;
    const char* controllerRole;
    /// The transport whose span is the race's winner, and the path reported.
    const char* winner;
    const char* path;

    friend void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }
};

const Road localRoad{"localNetwork", "lan-b", "10.50.0.2", "lan-a", "localTCP", "localNetwork"};
// lan-c is reachable through the router, but its mDNS never reaches lan-a.
const Road relayRoad{"relayTunnel", "lan-c", "10.51.0.2", "lan-a", "adaptive", "relay"};
const Road directRoad{"directInternet", "svc", "198.20.0.20", "host1", "mappedTCP", "directInternet"};

constexpr int forwarderPort = 40480;

class InternetRoutesLab : public testing::NetLabSuite, public ::testing::WithParamInterface<Road> {
protected:
    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        build({"internet", "lan"});
    }
    void TearDown() override {
        if (forwarding_) testing::NetLab::stopDaemon(prefix_, "relay-forwarder");
    }

    /// The controller's road arguments once the host listens at `port`.
    /// `hostKey` (private) signs the host's direct offer.
    std::vector<std::string> roadsTo(const std::string& port, const crypto::P256PrivateKey& hostKey) {
        const Road& road = GetParam();
        std::vector<std::string> arguments{"local=yes", "hostKey=" + privateKeyText(hostKey)};
        if (std::string(road.name) == relayRoad.name) {
            forwarding_ = testing::NetLab::startDaemon(
                prefix_, road.controllerRole, "relay-forwarder",
                {"socat", "TCP-LISTEN:" + std::to_string(forwarderPort) + ",bind=127.0.0.1,reuseaddr,fork",
                 "TCP:" + std::string(road.hostAddress) + ":" + port});
            EXPECT_TRUE(forwarding_);
            // The daemon starts in the background: a controller dialling before it listens would be refused.
            EXPECT_TRUE(testing::eventually(
                [&] { return testing::NetLab::listens(prefix_, road.controllerRole, forwarderPort); }))
                << "the relay forwarder listening";
            arguments.push_back("relay=127.0.0.1:" + std::to_string(forwarderPort));
            arguments.push_back("carriage=relay");
        } else {
            // Failing at once, so that a road that cannot carry ends the plan instead of leaving it waiting.
            arguments.push_back("relay=fail");
            if (std::string(road.name) == directRoad.name)
                arguments.push_back("offer=" + std::string(road.hostAddress) + ":" + port);
        }
        return arguments;
    }

    /// Proves both ends share the channel, that one echo comes back, and
    /// that the road taken is the one expected, with every span ended.
    void expectConnectedOverTheRoad(LabPeer& host, LabPeer& controller) {
        const Road& road = GetParam();
        auto binding = controller.await("binding");
        ASSERT_EQ(binding.size(), 64u) << binding;
        EXPECT_EQ(host.await("binding"), binding) << "the host proved itself on this very channel";
        ASSERT_TRUE(controller.write("over the " + std::string(road.name)));
        EXPECT_EQ(controller.await("echo"), "over the " + std::string(road.name));
        EXPECT_EQ(controller.all("path"), std::vector<std::string>{road.path});

        controller.finish();
        ASSERT_EQ(controller.await("done"), "");
        auto spans = controller.all("span");
        EXPECT_GE(spans.size(), 3u) << "relay, direct and local roads";
        bool winnerSelected = false;
        for (const auto& span : spans) {
            std::istringstream words(span);
            std::string transport, end;
            words >> transport >> end;
            EXPECT_NE(end, "open") << transport;
            if (end == "selected") {
                EXPECT_EQ(transport, road.winner);
                winnerSelected = winnerSelected || transport == road.winner;
            }
        }
        EXPECT_TRUE(winnerSelected);
    }

    bool forwarding_ = false;
};

TEST_P(InternetRoutesLab, APairedControllerTakesTheRoadThatCarries) {
    SKIP_WITHOUT_LAB();
    const Road& road = GetParam();
    auto hostKey = crypto::P256PrivateKey::generate();
    auto controllerKey = crypto::P256PrivateKey::generate();
    UUID hostID = UUID::random(), groupID = UUID::random(), controllerID = UUID::random();

    LabPeer host(prefix_, road.hostRole,
                 {VANTELY_LAN_ROUTE_PEER, "paired-host", "key=" + privateKeyText(hostKey), "id=" + hostID.uppercaseText(),
                  "group=" + groupID.uppercaseText(), "controller=" + controllerID.uppercaseText(),
                  "controllerKey=" + publicKeyText(controllerKey)});
    auto port = host.await("ready");
    ASSERT_FALSE(port.empty() || port.front() == '(') << port;

    std::vector<std::string> command{VANTELY_INTERNET_ROUTE_PEER,        "paired-dial",
                                     "key=" + privateKeyText(controllerKey),     "id=" + controllerID.uppercaseText(),
                                     "group=" + groupID.uppercaseText(), "host=" + hostID.uppercaseText()};
    auto roads = roadsTo(port, hostKey);
    command.insert(command.end(), roads.begin(), roads.end());
    LabPeer controller(prefix_, road.controllerRole, command);
    expectConnectedOverTheRoad(host, controller);
    host.finish();
}

TEST_P(InternetRoutesLab, AGuestTakesTheRoadThatCarries) {
    SKIP_WITHOUT_LAB();
    const Road& road = GetParam();
    testing::TestInvitation share;
    testing::TemporaryDirectory files;
    files.write("invitation.json", coding::encode(share.signedInvitation).dump());
    std::string invitation = "invitation=" + files.file("invitation.json");

    LabPeer host(prefix_, road.hostRole,
                 {VANTELY_INTERNET_ROUTE_PEER, "guest-host", invitation, "key=" + privateKeyText(share.host.key)});
    auto port = host.await("ready");
    ASSERT_FALSE(port.empty() || port.front() == '(') << port;

    std::vector<std::string> command{VANTELY_INTERNET_ROUTE_PEER, "guest-dial", invitation,
                                     "key=" + privateKeyText(crypto::P256PrivateKey::generate()),
                                     "id=" + UUID::random().uppercaseText()};
    auto roads = roadsTo(port, share.host.key);
    command.insert(command.end(), roads.begin(), roads.end());
    LabPeer controller(prefix_, road.controllerRole, command);
    expectConnectedOverTheRoad(host, controller);
    host.finish();
}

INSTANTIATE_TEST_SUITE_P(Roads, InternetRoutesLab, ::testing::Values(localRoad, relayRoad, directRoad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely
