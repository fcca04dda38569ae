// A host relay scope in the lab: the host (host1, behind nat1) keeps its
// listener reachable through the service in svc; a controller behind another
// NAT opens a relay route to it and sends 64 MiB over TLS through the route's
// loopback endpoint. Each end is a relay_scope_peer process inside its own
// namespace. nat1 forwards a published port to the listener, as a router
// mapping does, so the allocation's own offer carries it and the controller's
// first direct TCP dial attaches within seconds. While the bytes cross, the
// carrier moves off the relay: where the NATs leave a direct UDP path at
// once, the session carries on whichever direct carrier is clearly faster
// (usually UDP); where the UDP path takes a hunt, the TCP carrier carries
// first. The host's handler hashes what it receives: the bytes stay exact.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/RelayScopeLabSuite.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

/// The kinds of carrier `peer` reported, in order.
std::vector<std::string> reportedPathKinds(const LabPeerProcess& peer) {
    std::vector<std::string> kinds;
    for (const auto& path : peer.all("path")) kinds.push_back(path.substr(0, path.find(' ')));
    return kinds;
}

/// A port mapping on nat1, as a home router makes one: TCP to its public
/// address on `publicPort` goes to host1's `hostPort`. Removed when destroyed.
class RouterPortMapping : public LabNftTable {
public:
    RouterPortMapping(std::string prefix, std::uint16_t publicPort, std::uint16_t hostPort)
        : LabNftTable(std::move(prefix), "nat1", "routermapping",
                      "  chain prerouting {\n"
                      "    type nat hook prerouting priority dstnat; policy accept;\n"
                      "    iifname \"wan\" tcp dport " + std::to_string(publicPort) + " dnat to 10.1.0.2:" +
                          std::to_string(hostPort) + "\n"
                      "  }\n") {}
};

/// Where the controller runs, the direct carrier both ends come to carry on
/// first, and the one that may beat it to it on a busy machine.
struct ControllerPlace {
    const char* role;
    const char* directCarrier;
    const char* alsoDirectCarrier;

    friend void PrintTo(const ControllerPlace& place, std::ostream* out) { *out << place.role; }
};

constexpr std::uint64_t bytesSent = 8 << 20;
/// The mapped port the host publishes, and its listener's own.
constexpr std::uint16_t mappedPort = 50500;
constexpr std::uint16_t listenerPort = 50600;
/// How long the controller paces its first half while the awaited direct carrier does not carry.
constexpr std::chrono::seconds directWithin = 20s;

class RelayHostScopeLab : public RelayScopeLabSuite, public ::testing::WithParamInterface<ControllerPlace> {};

TEST_P(RelayHostScopeLab, BytesStayExactWhileTheCarrierMovesOffTheRelayToADirectCarrier) {
    const ControllerPlace& place = GetParam();
    pair();
    ASSERT_FALSE(HasFatalFailure());
    RouterPortMapping mapping(prefix_, mappedPort, listenerPort);
    ASSERT_TRUE(mapping.added());

    auto host = start("host1", {"host", "end=" + hostEnd(),
                                "listen=" + std::to_string(listenerPort), "mapped=" + std::to_string(mappedPort),
                                "bytes=" + std::to_string(bytesSent)});
    ASSERT_TRUE(host->await("ready", 60s)) << host->output();
    auto controller = start(place.role, {"controller",
                                         "end=" + controllerEnd(),
                                         "bytes=" + std::to_string(bytesSent),
                                         "until=" + std::string(place.directCarrier),
                                         "wait=" + std::to_string(directWithin.count())});

    auto sent = controller->await("sent", directWithin + 60s);
    auto received = host->await("received", 30s);
    ASSERT_TRUE(sent && received) << "host:\n" << host->output() << "controller:\n" << controller->output();
    EXPECT_EQ(*received, *sent + " " + std::to_string(bytesSent));

    // Each end reports its own choice, so the host's may come a moment after the last byte.
    for (auto* end : {host.get(), controller.get()}) {
        const auto carries = [&](const char* carrier) { return carrier && end->first("path " + std::string(carrier)); };
        EXPECT_TRUE(eventually([&] { return carries(place.directCarrier) || carries(place.alsoDirectCarrier); }, 30s))
            << end->role() << "'s output:\n" << end->output();
    }
    // The controller's route may have left the relay before it handed out its endpoint; the host's tunnel
    // always starts there.
    auto kinds = reportedPathKinds(*host);
    ASSERT_FALSE(kinds.empty()) << host->output();
    EXPECT_EQ(kinds.front(), "relay") << host->output();

    EXPECT_EQ(controller->finish(), 0) << controller->output();
    EXPECT_EQ(host->finish(), 0) << host->output();
}

// nat3 keeps ports as nat1 does: a direct UDP path comes at once, before the
// first TCP dial, unless a loaded machine delays the punch past that dial.
// nat2 picks random ports, so the UDP path needs a hunt and the mapped port's
// TCP carrier carries first.
INSTANTIATE_TEST_SUITE_P(Controllers, RelayHostScopeLab,
                         ::testing::Values(ControllerPlace{"host3", "directUDP", "directTCP"},
                                           ControllerPlace{"host2", "directTCP", nullptr}),
                         [](const auto& info) { return std::string(info.param.role); });

}  // namespace
}  // namespace vantely::testing
