// Direct UDP in the lab: two adaptive tunnels joined through the relay of
// the service in svc, each end a direct_udp_peer in the namespace of a host
// behind its own NAT, asking the lab's STUN names. Behind two port-keeping
// NATs the ends find a direct path from their STUN candidates; behind a
// port-keeping and a fully random NAT they reach one only by hunting (the
// random side's auxiliary sockets against the other side's port sweep).
// Either way the bytes stay exact across the switch from the relay, and
// neither side keeps more NAT samples than its peer accepts, though the STUN
// names answer from eleven endpoints.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Settings/ServiceSettings.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "tests/VantelyAccessClient/Transport/TransportTesting.hpp"
#include "tests/integration/DirectUDPLabEnd.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

/// The "fact NAME VALUE" lines `peer` printed.
std::map<std::string, std::int64_t> reportedFacts(const LabPeerProcess& peer) {
    std::map<std::string, std::int64_t> facts;
    for (const auto& fact : peer.all("fact")) {
        std::istringstream words(fact);
        std::string name;
        std::int64_t value = 0;
        if (words >> name >> value) facts[name] = value;
    }
    return facts;
}

/// A reported direct UDP path: "directUDP ADDRESS:PORT at MILLISECONDS".
struct ReportedDirectPath {
    TraversalEndpoint endpoint;
    std::int64_t atMilliseconds = 0;

    static std::optional<ReportedDirectPath> firstOf(const LabPeerProcess& peer) {
        for (const auto& path : peer.all("path")) {
            std::istringstream words(path);
            std::string kind, endpoint, at;
            std::int64_t milliseconds = 0;
            if (!(words >> kind >> endpoint >> at >> milliseconds) || kind != "directUDP") continue;
            auto colon = endpoint.rfind(':');
            if (colon == std::string::npos) continue;
            return ReportedDirectPath{{endpoint.substr(0, colon),
                                       static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)))},
                                      milliseconds};
        }
        return std::nullopt;
    }
};

/// Two hosts behind NATs and what each must see of the other.
struct NATPairing {
    const char* name;
    const char* hostRole;
    const char* controllerRole;
    /// The public address of the NAT in front of each end, as the other sees it.
    const std::string* hostNAT;
    const std::string* controllerNAT;
    /// Whether each NAT keeps the port of the end's socket.
    bool hostKeepsPorts;
    bool controllerKeepsPorts;
    /// How long the ends may take to find a direct path.
    std::chrono::seconds directWithin;

    friend void PrintTo(const NATPairing& pairing, std::ostream* out) { *out << pairing.name; }
};

const NATPairing bothKeepPorts{"bothKeepPorts", "host1", "host3", &NetLab::nat1PublicAddress,
                               &NetLab::nat3PublicAddress, true, true, 30s};
// A hunt round starts every 15 s after a 2 s grace: up to six of them.
const NATPairing oneRandomNAT{"oneRandomNAT", "host1", "host2", &NetLab::nat1PublicAddress,
                              &NetLab::nat2PublicAddress, true, false, 92s};

/// Each way: enough that the paced half is still crossing when a quick
/// direct path comes, and the other half crosses that path.
constexpr std::uint64_t bytesEachWay = 4 << 20;
constexpr std::chrono::seconds huntRoundInterval = 15s;
constexpr std::chrono::seconds huntGrace = 2s;

class DirectUDPLab : public ServiceLabSuite, public ::testing::WithParamInterface<NATPairing> {
protected:
    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        ServiceLabSuite::SetUpTestSuite();
    }
    void SetUp() override {
        freshLab();
        ServiceLabSuite::SetUp();
    }

    /// Pairs the controller with the host, the host's lease from its
    /// namespace, and allocates a relay session with the controller's
    /// connect from its namespace; both allocations.
    std::pair<RelayAllocation, RelayAllocation> allocate(const std::string& hostRole,
                                                         const std::string& controllerRole) {
        inNamespace(hostRole, [&] {
            awaitService();
            pairing_.pair();
            host_ = std::make_unique<ServiceTestHost>(client_, pairing_.owner, pairing_.route());
            host_->registerLease();
            host_->heartbeat();
        });
        std::optional<RelayAllocation> controllerAllocation;
        inNamespace(controllerRole, [&] {
            PeerThread loop;
            auto connect = pairing_.claimant.sign(serviceRendezvousRequest(
                pairing_.route(), pairing_.claimant.device, RendezvousRequest::Connect{UUID::random()}));
            auto result = awaitOn(loop.executor(), serviceTransportOn(loop.executor()).send(connect));
            controllerAllocation = expectCase<RendezvousResponse::Allocation>(result).value;
        });
        auto hostAllocation = host_->nextOffer();
        EXPECT_EQ(hostAllocation.sessionID, controllerAllocation->sessionID);
        return {hostAllocation, *controllerAllocation};
    }

    /// Starts one end's peer in `role` for `allocation`, as `device`.
    std::unique_ptr<LabPeerProcess> startEnd(const std::string& role, const RelayAllocation& allocation,
                                                   const TestDevice& device, const TestDevice& peer,
                                                   std::chrono::seconds directWithin) {
        auto file = directory_.file(role + ".end.json");
        DirectUDPLabEnd end{allocation, device.device, device.key.rawRepresentation(), peer.device};
        directory_.write(role + ".end.json", coding::canonicalJSON(end));
        PeerThread loop;
        auto relayURL = serviceTransportOn(loop.executor()).relayURLFor(allocation).absoluteString();
        return std::make_unique<LabPeerProcess>(
            prefix_, role,
            std::vector<std::string>{VANTELY_DIRECT_UDP_PEER, "tunnel", "end=" + file, "relay=" + relayURL,
                                     "bytes=" + std::to_string(bytesEachWay),
                                     "wait=" + std::to_string(directWithin.count())});
    }

    ServicePairing pairing_{client_};
    std::unique_ptr<ServiceTestHost> host_;
};

/// What one end must have seen of a direct path to `peer`, whose NAT shows
/// `peerNAT` and keeps its socket's port when `peerKeepsPorts`.
void expectDirectPathTo(const LabPeerProcess& end, const LabPeerProcess& peer,
                        const std::string& peerNAT, bool peerKeepsPorts) {
    SCOPED_TRACE(::testing::Message() << end.role() << "'s output:\n" << end.output());
    auto path = ReportedDirectPath::firstOf(end);
    ASSERT_TRUE(path) << "no direct UDP path reported";
    EXPECT_EQ(path->endpoint.address, peerNAT) << "the peer NAT's public address";
    if (peerKeepsPorts) {
        auto peerSocket = peer.first("socket");
        ASSERT_TRUE(peerSocket);
        EXPECT_EQ(std::to_string(path->endpoint.port), *peerSocket) << "the peer's own port, which its NAT keeps";
    }
    auto facts = reportedFacts(end);
    EXPECT_GT(facts["directBytes"], 0) << "bytes crossed the direct path";
    EXPECT_GE(facts["localNATSamples"], 1);
    EXPECT_LE(facts["localNATSamples"], static_cast<std::int64_t>(TraversalNATProfile::largestSampleCount))
        << "more samples would make the peer refuse the profile and end the session";
}

TEST_P(DirectUDPLab, TunnelsBehindTwoNATsSwitchToADirectPathWithBytesExact) {
    const NATPairing& pairing = GetParam();
    auto [hostAllocation, controllerAllocation] = allocate(pairing.hostRole, pairing.controllerRole);
    ASSERT_FALSE(HasFatalFailure());
    auto host = startEnd(pairing.hostRole, hostAllocation, pairing_.owner, pairing_.claimant, pairing.directWithin);
    auto controller = startEnd(pairing.controllerRole, controllerAllocation, pairing_.claimant, pairing_.owner,
                               pairing.directWithin);

    const auto limit = pairing.directWithin + 120s;
    auto hostFinished = host->await("finished", limit);
    auto controllerFinished = controller->await("finished", limit);
    ASSERT_TRUE(hostFinished && controllerFinished)
        << "host:\n" << host->output() << "controller:\n" << controller->output();
    EXPECT_EQ(host->first("received"), controller->first("sent"));
    EXPECT_EQ(controller->first("received"), host->first("sent"));

    expectDirectPathTo(*host, *controller, *pairing.controllerNAT, pairing.controllerKeepsPorts);
    expectDirectPathTo(*controller, *host, *pairing.hostNAT, pairing.hostKeepsPorts);
    if (!pairing.controllerKeepsPorts) {
        auto hostFacts = reportedFacts(*host);
        auto controllerFacts = reportedFacts(*controller);
        EXPECT_GT(controllerFacts["auxiliarySocketsPeak"], 0) << "the random side hunts from auxiliary sockets";
        EXPECT_LE(controllerFacts["auxiliarySockets"], 1) << "only the winning path's socket outlives the hunt";
        EXPECT_GT(hostFacts["randomChecks"], 0) << "the port-keeping side sweeps the random side's ports";
        auto found = ReportedDirectPath::firstOf(*host);
        if (found) {
            auto afterGrace = std::max<std::int64_t>(0, found->atMilliseconds - 1000 * huntGrace.count());
            auto rounds = 1 + afterGrace / (1000 * huntRoundInterval.count());
            RecordProperty("huntRounds", static_cast<int>(rounds));
            std::printf("direct path after %lld ms: %lld hunt round(s)\n",
                        static_cast<long long>(found->atMilliseconds), static_cast<long long>(rounds));
        }
    }

    EXPECT_EQ(host->finish(), 0) << host->output();
    EXPECT_EQ(controller->finish(), 0) << controller->output();
}

INSTANTIATE_TEST_SUITE_P(NATs, DirectUDPLab, ::testing::Values(bothKeepPorts, oneRandomNAT),
                         [](const auto& info) { return std::string(info.param.name); });

/// The lab's STUN servers as its hosts see them.
class DirectUDPLabSTUN : public NetLabSuite {};

/// The mapping `server` reports for `socket`, retrying lost requests (the
/// server may still be starting).
std::optional<TraversalEndpoint> reportedMapping(TestLoop& loop, TraversalDatagramSocket& socket,
                                                 const TraversalEndpoint& server) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto transaction = randomBytes(STUNBinding::transactionIDSize);
        socket.send(STUNBinding::request(transaction), server);
        auto incoming = socket.incoming();
        for (;;) {
            auto waited = loop.run([incoming] {
                return runtime::withTimeout(runtime::Clock::continuous(), 250ms, incoming.next());
            });
            if (!waited || !*waited) break;
            const auto& datagram = **waited;
            if (datagram.source != server) continue;
            if (auto mapped = STUNBinding::mappedEndpoint(datagram.bytes, transaction)) return mapped;
        }
    }
    return std::nullopt;
}

TEST_F(DirectUDPLabSTUN, TheThirdHostsNATKeepsItsPortTowardsEveryServerOfBothNames) {
    SKIP_WITHOUT_LAB();
    inNamespace("host3", [&] {
        TestLoop loop;
        auto socket = TraversalDatagramSocket::open(false, 64 * 1024, privateDependencies(loop.executor()));
        std::vector<TraversalEndpoint> servers;
        for (std::size_t index = 0; index < NetLab::stunHostAddressCount; ++index)
            servers.push_back({"198.20.0." + std::to_string(10 + index), NetLab::stunPort});
        for (std::size_t index = 0; index < NetLab::publicSTUNHostAddressCount; ++index)
            servers.push_back({"198.20.0." + std::to_string(10 + index), NetLab::publicSTUNPort});
        for (const auto& server : servers)
            EXPECT_EQ(reportedMapping(loop, *socket, server),
                      std::optional(TraversalEndpoint{NetLab::nat3PublicAddress, socket->port()}))
                << server.address << ":" << server.port;
        socket->close();
    });
}

TEST_F(DirectUDPLabSTUN, BothBuiltInNamesResolveInEveryHostsNamespace) {
    SKIP_WITHOUT_LAB();
    EXPECT_EQ(settings::builtInSTUNServers(),
              (std::vector<settings::STUNServer>{{NetLab::stunHostName, NetLab::stunPort},
                                                 {NetLab::publicSTUNHostName, NetLab::publicSTUNPort}}));
    for (const char* role : {"host1", "host2", "host3"}) {
        inNamespace(role, [&] {
            runtime::asio::thread_pool blocking(1);  // started here, so its lookups see this namespace's files
            auto resolve = [&](const std::string& host, std::uint16_t port) {
                std::promise<std::vector<TraversalEndpoint>> done;
                resolveNumericAddresses(
                    host, port, [&](std::vector<TraversalEndpoint> found) { done.set_value(std::move(found)); },
                    blocking.get_executor());
                return done.get_future().get();
            };
            auto stun = resolve(NetLab::stunHostName, NetLab::stunPort);
            EXPECT_EQ(stun.size(), std::min(NetLab::stunHostAddressCount, largestResolvedAddressCount)) << role;
            for (const auto& endpoint : stun) EXPECT_EQ(endpoint.address.rfind("198.20.0.", 0), 0u) << role;
            auto publicSTUN = resolve(NetLab::publicSTUNHostName, NetLab::publicSTUNPort);
            std::sort(publicSTUN.begin(), publicSTUN.end(),
                      [](const auto& a, const auto& b) { return a.address < b.address; });
            EXPECT_EQ(publicSTUN, (std::vector<TraversalEndpoint>{{"198.20.0.10", NetLab::publicSTUNPort},
                                                                  {"198.20.0.11", NetLab::publicSTUNPort}}))
                << role;
            blocking.join();
        });
    }
}

}  // namespace
}  // namespace vantely::testing
