// A paired controller's direct stage against a host on the lab's public
// segment, each end its own process (lan_route_peer) in its namespace: the
// stage dials the host's published candidates with the system's path policy,
// the process's attempt budget and peer TLS clients pinned to the host's key.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/P256.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/RoutePeer.hpp"
#include "tests/netlab/DNS64Stub.hpp"

namespace vantely {
namespace {

using testing::NetLab;
using testing::RoutePeer;

std::string candidate(const std::string& address, std::uint16_t port) { return address + ":" + std::to_string(port); }

class DirectRouteStageLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        build({"internet", "direct"});
    }

    crypto::P256PrivateKey hostKey = crypto::P256PrivateKey::generate();
    crypto::P256PrivateKey controllerKey = crypto::P256PrivateKey::generate();
    UUID hostID = UUID::random();
    UUID groupID = UUID::random();
    UUID controllerID = UUID::random();
    UUID leaseID = UUID::random();

    /// The paired host listening on the direct host's live port.
    std::unique_ptr<RoutePeer> startHost() const {
        auto host = std::make_unique<RoutePeer>(
            prefix_, "direct", "paired-host",
            std::vector<std::string>{"key=" + testing::keyHex(hostKey), "id=" + hostID.uppercaseText(),
                                     "group=" + groupID.uppercaseText(), "controller=" + controllerID.uppercaseText(),
                                     "controllerKey=" + testing::publicHex(controllerKey),
                                     "port=" + std::to_string(NetLab::directListenerPort)});
        EXPECT_EQ(host->await("ready"), std::to_string(NetLab::directListenerPort));
        return host;
    }

    /// The controller's direct stage in namespace `role` over `candidates`.
    std::unique_ptr<RoutePeer> startStage(const std::string& role, const std::vector<std::string>& candidates) const {
        std::string list;
        for (const auto& item : candidates) list += (list.empty() ? "" : ",") + item;
        return std::make_unique<RoutePeer>(
            prefix_, role, "direct-stage",
            std::vector<std::string>{"key=" + testing::keyHex(controllerKey), "id=" + controllerID.uppercaseText(),
                                     "group=" + groupID.uppercaseText(), "host=" + hostID.uppercaseText(),
                                     "hostKey=" + testing::publicHex(hostKey), "lease=" + leaseID.uppercaseText(),
                                     "candidates=" + list});
    }

    /// The stage proved the host (both ends hold the same channel binding),
    /// carries bytes to it, and leaves no direct attempt outstanding.
    void expectProvenThenIdle(RoutePeer& stage, RoutePeer& host) const {
        auto binding = stage.await("binding");
        EXPECT_EQ(binding.size(), 64u) << binding;
        EXPECT_EQ(host.await("binding"), binding);
        EXPECT_TRUE(stage.echoes("over the direct road"));
        EXPECT_EQ(stage.finish(), 0);
        EXPECT_EQ(stage.await("budget"), "0");
    }
};

TEST_F(DirectRouteStageLab, KeepsTheLiveCandidateAmongDroppedAndRefusedOnes) {
    SKIP_WITHOUT_LAB();
    auto host = startHost();
    const auto live = candidate(NetLab::directHostAddress, NetLab::directListenerPort);
    auto stage = startStage(
        "host1", {candidate(NetLab::droppedDirectHostAddress, NetLab::directListenerPort),
                  candidate(NetLab::directHostAddress, NetLab::droppedPort),
                  candidate(NetLab::directHostAddress, NetLab::refusedPort), live});

    EXPECT_EQ(stage->await("selected"), NetLab::directHostAddress + " " + std::to_string(NetLab::directListenerPort) +
                                            " " + leaseID.uppercaseText() + " 1");
    expectProvenThenIdle(*stage, *host);
    // Every candidate is dialled, over IPv4 (this host has a route to it); on a
    // busy machine the live one may win before the others' dials are printed.
    EXPECT_EQ(stage->awaitLines("dial", 4).size(), 4u);
    EXPECT_TRUE(stage->hasLine("dial " + NetLab::directHostAddress + " " +
                               std::to_string(NetLab::directListenerPort) + " plain"));
    // The dropped dials were still unanswered when the live one won, and so
    // was the refused one: a peer channel whose connection is refused waits
    // for another path rather than failing.
    auto spans = stage->awaitLines("span", 4);
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (std::vector<std::string>{"span 0 superseded", "span 1 superseded", "span 2 superseded",
                                               "span 3 selected"}));
}

TEST_F(DirectRouteStageLab, AnIPv6OnlyControllerDialsAnIPv4CandidateThroughNAT64) {
    SKIP_WITHOUT_LAB();
    // The controller's nameserver (port 53 of its loopback) reveals the
    // prefix that the lab's translator serves.
    std::unique_ptr<testing::DNS64Stub> dns64;
    inNamespace("v6ctl", [&] { dns64 = std::make_unique<testing::DNS64Stub>(NetLab::nat64Prefix, "127.0.0.1", 53); });
    auto host = startHost();
    auto stage = startStage("v6ctl", {candidate(NetLab::directHostAddress, NetLab::directListenerPort)});

    // 198.20.0.30 under 64:ff9b::/96.
    EXPECT_EQ(stage->await("dial"), "64:ff9b::c614:1e " + std::to_string(NetLab::directListenerPort) + " nat64");
    EXPECT_EQ(stage->await("selected"), NetLab::directHostAddress + " " + std::to_string(NetLab::directListenerPort) +
                                            " " + leaseID.uppercaseText() + " 1");
    expectProvenThenIdle(*stage, *host);
    EXPECT_EQ(stage->awaitLines("span"), std::vector<std::string>{"span 0 selected"});
}

}  // namespace
}  // namespace vantely
