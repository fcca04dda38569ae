// A relayed session and the loss of its relay. The host (host1, behind nat1)
// keeps a relay scope, the controller opens a route to it and sends 8 MiB
// through it; the host hashes what it receives.
//
// With direct carriers off on both ends, nat2 answers the controller's relay
// connection with TCP resets both ways a quarter of the way in, as a router
// that dropped its mapping does: both ends re-attach on one new carrier epoch
// and the bytes stay exact. The service's log tells each relay socket's end:
// the epoch it joined on and its close code. Against a service that allocates
// without a carrier version, the same reset ends the session at both ends.
// With direct carriers on, the session outlives the whole service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/RelayScopeLabSuite.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t recoveredBytes = 8 << 20;
/// The host has received this much when nat2 resets the controller's relay connection.
constexpr std::uint64_t resetAfter = recoveredBytes / 4;
/// How long the controller paces: past the reset and the re-attachment.
constexpr std::chrono::seconds pacedFor = 10s;
constexpr std::uint16_t hostListenerPort = 50700;
/// How long the controller paces its first half while no direct carrier carries.
constexpr std::chrono::seconds directCarrierWithin = 20s;

/// The TCP source ports `role`'s connections to the service use now, as seen from inside its namespace.
std::vector<std::uint16_t> servicePortsOf(const std::string& prefix, const std::string& role) {
    auto listed = runProcess(NetLab::inside(
        prefix, role, {"ss", "-Htn", "state", "established", "dst", NetLab::serviceAddress + ":443"}));
    std::vector<std::uint16_t> ports;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        // Receive queue, send queue, local address:port, peer address:port.
        std::istringstream fields(line);
        std::string receiveQueue, sendQueue, local;
        if (!(fields >> receiveQueue >> sendQueue >> local)) continue;
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1))));
    }
    return ports;
}

/// A router in `nat` answering the flows between its hosts' `ports` and the
/// service's 443 with TCP resets, both ways. Removed when destroyed.
class NATFlowReset : public LabNftTable {
public:
    NATFlowReset(std::string prefix, std::string nat, const std::vector<std::uint16_t>& ports)
        : LabNftTable(std::move(prefix), std::move(nat), "flowreset", chains(ports)) {}

private:
    static std::string chains(const std::vector<std::uint16_t>& ports) {
        std::string set;
        for (auto port : ports) set += (set.empty() ? "" : ", ") + std::to_string(port);
        const std::string service = NetLab::serviceAddress;
        return "  chain forward {\n"
               "    type filter hook forward priority filter; policy accept;\n"
               "    ip daddr " + service + " tcp dport 443 tcp sport { " + set + " } reject with tcp reset\n"
               "    ip saddr " + service + " tcp sport 443 tcp dport { " + set + " } reject with tcp reset\n"
               "  }\n";
    }
};

/// One "relay socket ended" line of the service's log.
struct EndedRelaySocket {
    std::string session;
    std::string role;
    std::uint64_t epoch = 0;
    std::string code;
};

std::vector<EndedRelaySocket> endedRelaySockets(const std::string& log) {
    static const std::string marker = "relay socket ended: session ";
    std::vector<EndedRelaySocket> ended;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(marker);
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + marker.size()));
        EndedRelaySocket socket;
        std::string epochWord, codeWord;
        if (fields >> socket.session >> socket.role >> epochWord >> socket.epoch >> codeWord >> socket.code)
            ended.push_back(socket);
    }
    return ended;
}

/// The sockets of `role` by the epoch they joined on, in the order they ended within one epoch.
std::vector<EndedRelaySocket> ofRole(const std::vector<EndedRelaySocket>& sockets, const std::string& role) {
    std::vector<EndedRelaySocket> found;
    std::ranges::copy_if(sockets, std::back_inserter(found), [&](const auto& socket) { return socket.role == role; });
    std::ranges::stable_sort(found, {}, &EndedRelaySocket::epoch);
    return found;
}

/// Whether `peer` reported at least `bytes` crossed within `limit`.
bool awaitProgress(const LabPeerProcess& peer, std::uint64_t bytes, std::chrono::seconds limit) {
    auto reached = [&] {
        auto reports = peer.all("progress");
        return std::ranges::any_of(reports, [&](const auto& count) { return std::stoull(count) >= bytes; });
    };
    return eventually([&] { return reached() || peer.first("failed"); }, limit) && reached();
}

class RelayRecoveryLab : public RelayScopeLabSuite {
protected:
    /// Starts both ends on the relay alone and returns once the host has received `resetAfter` bytes.
    void startRelayedTransfer() {
        pair();
        ASSERT_FALSE(HasFatalFailure());
        host_ = start("host1", {"host", "end=" + hostEnd(), "listen=" + std::to_string(hostListenerPort),
                               "mapped=" + std::to_string(hostListenerPort),
                               "bytes=" + std::to_string(recoveredBytes), "direct=off"});
        ASSERT_TRUE(host_->await("ready", 60s)) << host_->output();
        // No direct carrier is on, so the awaited one never comes and the controller paces for `pacedFor`.
        controller_ = start("host2", {"controller", "end=" + controllerEnd(),
                                     "bytes=" + std::to_string(recoveredBytes), "until=directTCP",
                                     "wait=" + std::to_string(pacedFor.count()), "direct=off"});
        ASSERT_TRUE(awaitProgress(*host_, resetAfter, 60s))
            << "host:\n" << host_->output() << "controller:\n" << controller_->output();
    }

    /// The relay sockets the service saw end, once each side's current one has.
    std::vector<EndedRelaySocket> awaitEndOfSession() {
        auto sessionOver = [](const std::vector<EndedRelaySocket>& sockets) {
            return std::ranges::any_of(sockets, [](const auto& s) { return s.role == "host" && s.epoch > 0; }) &&
                   std::ranges::any_of(sockets, [](const auto& s) { return s.role == "controller" && s.epoch > 0; });
        };
        std::vector<EndedRelaySocket> sockets;
        eventually([&] { return sessionOver(sockets = endedRelaySockets(serviceLog())); });
        return sockets;
    }

    std::unique_ptr<LabPeerProcess> host_;
    std::unique_ptr<LabPeerProcess> controller_;
};

TEST_F(RelayRecoveryLab, BothEndsReattachOnOneEpochAndTheBytesStayExactAfterANATResetsTheRelayConnection) {
    startRelayedTransfer();
    ASSERT_FALSE(HasFatalFailure());
    auto ports = servicePortsOf(prefix_, "host2");
    ASSERT_FALSE(ports.empty()) << "the controller has no connection to the service";
    std::optional<std::string> sent, received;
    {
        NATFlowReset reset(prefix_, "nat2", ports);
        ASSERT_TRUE(reset.added());
        sent = controller_->await("sent", 90s);
        received = host_->await("received", 30s);
    }
    ASSERT_TRUE(sent && received) << "host:\n" << host_->output() << "controller:\n" << controller_->output();
    EXPECT_EQ(*received, *sent + " " + std::to_string(recoveredBytes));
    for (auto* end : {host_.get(), controller_.get()}) {
        auto kinds = end->all("path");
        EXPECT_TRUE(std::ranges::all_of(kinds, [](const auto& path) { return path.starts_with("relay "); }))
            << end->role() << "'s output:\n" << end->output();
    }

    EXPECT_EQ(controller_->finish(), 0) << controller_->output();
    EXPECT_EQ(host_->finish(), 0) << host_->output();

    auto sockets = awaitEndOfSession();
    auto log = serviceLog();
    ASSERT_FALSE(sockets.empty()) << log;
    EXPECT_TRUE(std::ranges::all_of(sockets, [&](const auto& s) { return s.session == sockets.front().session; }))
        << log;
    auto hostSockets = ofRole(sockets, "host");
    auto controllerSockets = ofRole(sockets, "controller");
    ASSERT_GE(hostSockets.size(), 2u) << log;
    ASSERT_GE(controllerSockets.size(), 2u) << log;
    // Both ends carry on in one epoch after the loss: the controller's last socket and the host's of that epoch.
    const auto& controllerCurrent = controllerSockets.back();
    EXPECT_GE(controllerCurrent.epoch, 1u) << log;
    auto joined = std::find_if(hostSockets.begin(), hostSockets.end(),
                               [&](const auto& socket) { return socket.epoch == controllerCurrent.epoch; });
    ASSERT_NE(joined, hostSockets.end()) << log;
    // A replaced socket must not end the session: the host's went away cleanly, the reset one with any code but 1000.
    for (auto replaced = hostSockets.begin(); replaced != joined; ++replaced)
        EXPECT_THAT(replaced->code, ::testing::AnyOf("1001", "1012")) << log;
    for (const auto& replaced : std::vector(controllerSockets.begin(), controllerSockets.end() - 1))
        EXPECT_NE(replaced.code, "1000") << log;
    // The controller finished first and closed its socket cleanly: with 1000, which ends the session, so the
    // relay closes the host's socket with 4000 unless the host's own close came first (1000, or 1001 when
    // the host's tunnel teardown closed it); or with 1001 when its tunnel's teardown closed the socket before
    // the route did, after which the relay starts a new epoch for the host (1012), which the host may join
    // again until its own end.
    EXPECT_THAT(controllerCurrent.code, ::testing::AnyOf("1000", "1001")) << log;
    if (controllerCurrent.code == "1000") {
        EXPECT_EQ(std::next(joined), hostSockets.end()) << log;
        EXPECT_THAT(joined->code, ::testing::AnyOf("1000", "1001", "4000")) << log;
    } else {
        EXPECT_THAT(joined->code, ::testing::AnyOf("1000", "1012")) << log;
        for (auto later = std::next(joined); later != hostSockets.end(); ++later)
            EXPECT_THAT(later->code, ::testing::AnyOf("1000", "1012", "4000")) << log;
    }
}

// nat3 keeps ports as nat1 does, so a direct UDP path comes at once. Once
// both ends carry on it, the service goes away; the second half crosses all
// the same. The relay socket each end loses cannot be re-attached, which
// must not end a session that no longer needs the relay.
TEST_F(RelayRecoveryLab, WithTheServiceStoppedTheSessionLivesOnItsDirectCarriers) {
    pair();
    ASSERT_FALSE(HasFatalFailure());
    host_ = start("host1", {"host", "end=" + hostEnd(), "listen=" + std::to_string(hostListenerPort),
                                "mapped=" + std::to_string(hostListenerPort),
                                "bytes=" + std::to_string(recoveredBytes)});
    ASSERT_TRUE(host_->await("ready", 60s)) << host_->output();
    const std::string release = directory_.file("release");
    controller_ = start("host3", {"controller", "end=" + controllerEnd(),
                                      "bytes=" + std::to_string(recoveredBytes), "until=directUDP",
                                      "wait=" + std::to_string(directCarrierWithin.count()), "hold=" + release});
    ASSERT_TRUE(controller_->await("holding", directCarrierWithin + 60s))
        << "host:\n" << host_->output() << "controller:\n" << controller_->output();
    for (auto* end : {host_.get(), controller_.get()})
        ASSERT_TRUE(end->await("path directUDP", 30s)) << end->role() << "'s output:\n" << end->output();

    stopService();
    directory_.write("release", "");

    auto sent = controller_->await("sent", 60s);
    auto received = host_->await("received", 30s);
    ASSERT_TRUE(sent && received) << "host:\n" << host_->output() << "controller:\n" << controller_->output();
    EXPECT_EQ(*received, *sent + " " + std::to_string(recoveredBytes));
    EXPECT_EQ(controller_->finish(), 0) << controller_->output();
    EXPECT_EQ(host_->finish(), 0) << host_->output();
}

/// A service that predates re-attachment: its allocations carry no carrier version.
class RelayLossWithoutCarrierVersionLab : public RelayRecoveryLab {
protected:
    std::vector<std::string> serviceOptions() const override { return {"--without-carrier-version"}; }
};

// Without carrier version 1 neither end may open a second relay socket: the
// reset ends the session at both ends, and the relay ends the host's socket.
TEST_F(RelayLossWithoutCarrierVersionLab, ARelayConnectionResetEndsTheSessionAtBothEnds) {
    startRelayedTransfer();
    ASSERT_FALSE(HasFatalFailure());
    auto ports = servicePortsOf(prefix_, "host2");
    ASSERT_FALSE(ports.empty()) << "the controller has no connection to the service";
    NATFlowReset reset(prefix_, "nat2", ports);
    ASSERT_TRUE(reset.added());

    // The host's stream ends before all the bytes came; the controller's fails.
    auto received = host_->await("received", 60s);
    ASSERT_TRUE(received) << host_->output();
    auto count = std::stoull(received->substr(received->find(' ') + 1));
    EXPECT_LT(count, recoveredBytes) << host_->output();
    EXPECT_NE(controller_->finish(), 0) << controller_->output();
    EXPECT_TRUE(controller_->first("failed")) << controller_->output();
    EXPECT_EQ(host_->finish(), 0) << host_->output();

    auto log = serviceLog();
    auto sockets = endedRelaySockets(log);
    EXPECT_TRUE(std::ranges::none_of(sockets, [](const auto& socket) { return socket.epoch > 0; })) << log;
    auto hostSockets = ofRole(sockets, "host");
    ASSERT_EQ(hostSockets.size(), 1u) << log;
    // The relay ended it: with 4000, or as 1001 when a frame from the host came after the session was gone.
    EXPECT_THAT(hostSockets.front().code, ::testing::AnyOf("4000", "1001")) << log;
    EXPECT_EQ(ofRole(sockets, "controller").size(), 1u) << log;
}

}  // namespace
}  // namespace vantely::testing
