// The router client and the capability probe against the lab's home router
// (miniupnpd in gw), from hosts on its LAN (ua) and behind an inner NAT (uc),
// with the outside (stun, 192.0.1.10) reaching the mappings it grants.

#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "PCPCore/EventDescriptions.hpp"
#include "PCPProvider/PCPCapabilityProbe.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/OutsideReach.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;
using testing::NetLab;
using testing::parsedAddress;

/// eth0 of the namespace the calling thread is in.
NetworkInterface labEthernet() {
    // The index is looked up in the namespace of the calling thread, so call this from inside an
    // inNamespace body. if_nametoindex gives 0 when there is no such interface there.
    return NetworkInterface{"eth0", ::if_nametoindex("eth0"), InterfaceKind::wiredEthernet};
}

// The router's LAN address is fixed; localAddress must belong to the host whose namespace the test
// body runs in.
Router homeRouter(const std::string& localAddress) {
    return Router{parsedAddress(NetLab::upnpRouterAddress), labEthernet(), parsedAddress(localAddress)};
}

NWInterface pinOf(const Router& router) { return NWInterface{router.interface.name, router.interface.index}; }

/// One router client running on a thread of the namespace it is made in;
/// its run is cancelled and awaited when it goes away.
class RunningClient {
public:
    // The run starts here, before any mapping is added, so events can already be waiting when a
    // test first reads them.
    RunningClient(const Router& router, std::optional<InternetAddress> clientAddress, PCPConfiguration configuration)
        : client_(PCPRouterClient::make({peer_.executor(), runtime::Clock::continuous()}, router, clientAddress,
                                        std::move(configuration))),
          run_(runtime::spawn(peer_.executor(), client_->run(pinOf(router)))) {}
    // Cancelling only asks the run to stop. Waiting for its end while the peer thread still lives
    // keeps the coroutine from touching the client after the members below are destroyed.
    ~RunningClient() {
        run_.cancel();
        testing::awaitOn(peer_.executor(), run_.join());
    }

    // Calls made through these operators only build an awaitable. An asio awaitable does nothing
    // until it is awaited, so pass the result to await().
    PCPRouterClient& operator*() { return *client_; }
    PCPRouterClient* operator->() { return client_.get(); }
    template <class T>
    T await(asio::awaitable<T> work) {
        // Blocks the test's thread until the work has finished on the peer thread, then hands back
        // its result.
        return testing::awaitOn(peer_.executor(), std::move(work));
    }
    /// The next event that `wanted` accepts; the others are skipped.
    SessionEvent nextWhere(const std::function<bool(const SessionEvent&)>& wanted) {
        // Skipped events are consumed and cannot be read again, so tests must wait for things in
        // the order they arrive. Waiting for the grant of mapping 1, for example, also uses up a
        // Ready that comes before it.
        for (;;) {
            auto event = await(client_->events().next());
            if (!event) throw std::runtime_error("the client's events ended");
            if (wanted(*event)) return *event;
        }
    }
    /// The grant of a mapping, failing the test on any other end.
    MappingGrant grantOf(MappingID id) {
        // Matches the first event of this mapping whatever its kind, so a refusal ends the wait
        // with a throw that prints the event, instead of being skipped while the test waits on.
        auto event = nextWhere([id](const SessionEvent& event) {
            const auto* mapping = std::get_if<SessionEvent::Mapping>(&event.value);
            return mapping && mapping->id == id;
        });
        const auto& mapping = std::get<SessionEvent::Mapping>(event.value);
        if (const auto* granted = std::get_if<MappingEvent::Granted>(&mapping.event.value)) return granted->grant;
        throw std::runtime_error("no grant: " + ::testing::PrintToString(event));
    }

private:
    // The order matters: client_ and run_ are built on this thread's executor, so it must be
    // constructed before them and destroyed after them.
    testing::PeerThread peer_;
    std::shared_ptr<PCPRouterClient> client_;
    runtime::Task<void> run_;
};

// The one port fills both port arguments, and each call draws a new nonce. With the default
// lifetime of 3600 seconds the half-life is 1800 seconds, so no ordinary renewal falls due during
// a test.
DesiredMapping mapping(std::uint64_t id, TransportProtocol transport, std::uint16_t port,
                       std::uint32_t lifetime = 3600) {
    return DesiredMapping(MappingID(id), transport, port, port, lifetime, PCPNonce::random(), false);
}

// Only the protocol tried first varies between tests; everything else stays the same, so the
// restart test can read the renewal window from a fresh configuration.
PCPConfiguration poolConfiguration(WireProtocol first = WireProtocol::pcp(PCPVersion::v2)) {
    return PCPConfiguration(first, true, RetransmissionPolicy::pcp(), RetransmissionPolicy::natPMP(), 86400s, 1800s,
                            5s, 60s);
}

class PCPRouterLab : public testing::NetLabSuite {
protected:
    // Built once for the whole suite, so the tests share one router and its daemon.
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
    void TearDown() override {
        // TearDown also runs after a skipped test, hence the check. The restart keeps one test's
        // daemon state from reaching the next, and brings the daemon back after the test that
        // stops it.
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    // Static, like prefix_, so that the captureless lambdas given to inNamespace can use it. Only
    // the output is returned; the exit status is not passed on.
    static std::string run(const std::string& role, const std::vector<std::string>& command) {
        return testing::runProcess(NetLab::inside(prefix_, role, command)).output;
    }
};

TEST_F(PCPRouterLab, PCPVersion2GrantsUDPAndTCPMappingsThatTheOutsideReaches) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        RunningClient client(homeRouter(NetLab::upnpAddressOfA), std::nullopt, poolConfiguration());
        client.await(client->add(mapping(1, TransportProtocol::udp, 41100)));
        client.await(client->add(mapping(2, TransportProtocol::tcp, 41101)));
        // Ready has to be awaited before the grants. Calling grantOf first would skip it, and this
        // wait would then find no Ready left.
        auto ready = client.nextWhere([](const SessionEvent& event) {
            return std::holds_alternative<SessionEvent::Server>(event.value);
        });
        EXPECT_EQ(ready, (SessionEvent{SessionEvent::Server{
                             ServerEvent{ServerEvent::Ready{WireProtocol::pcp(PCPVersion::v2), std::nullopt}}}}));
        auto udp = client.grantOf(MappingID(1));
        auto tcp = client.grantOf(MappingID(2));
        EXPECT_EQ(udp.externalAddress, parsedAddress(NetLab::upnpRouterWANAddress));
        EXPECT_EQ(tcp.wire, WireProtocol::pcp(PCPVersion::v2));
        // The outside connects to the port the router granted, which need not be the one asked
        // for; 41100 is the port on the inside host.
        testing::expectOutsideReaches(prefix_, TransportProtocol::udp, NetLab::upnpRouterWANAddress, udp.externalPort, 41100);
        testing::expectOutsideReaches(prefix_, TransportProtocol::tcp, NetLab::upnpRouterWANAddress, tcp.externalPort, 41101);
    });
}

TEST_F(PCPRouterLab, AShortPCPGrantIsRenewedBetweenAHalfAndFiveEighthsOfItsLifetime) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        RunningClient client(homeRouter(NetLab::upnpAddressOfA), std::nullopt, poolConfiguration());
        // The daemon raises so short a lifetime to its 10-second floor.
        client.await(client->add(mapping(1, TransportProtocol::udp, 41103, 2)));
        auto grant = client.grantOf(MappingID(1));
        // Taken when the test reads the grant, slightly after the router issued it, so the
        // measured interval can come out a little short.
        const auto granted = std::chrono::steady_clock::now();
        ASSERT_GE(grant.lifetime, 10u) << grant;
        const auto lifetime = std::chrono::duration<double>(std::chrono::seconds(grant.lifetime));
        // A renewal shows up as a second Granted event for the same mapping, so the same call
        // waits for it.
        auto renewed = client.grantOf(MappingID(1));
        const std::chrono::duration<double> after = std::chrono::steady_clock::now() - granted;
        // Read on the live clock: a little slack for the lab's round trips and scheduling.
        EXPECT_GE(after, lifetime / 2 - 0.5s) << renewed;
        // For a 10-second grant the window is 5 to 6.25 seconds, and with the slack the test
        // accepts 4.5 to 7.25.
        EXPECT_LE(after, lifetime * 5 / 8 + 1s) << renewed;
    });
}

TEST_F(PCPRouterLab, NATPMPFirstGrantsAMappingThatTheOutsideReaches) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        RunningClient client(homeRouter(NetLab::upnpAddressOfA), std::nullopt,
                             poolConfiguration(WireProtocol::natPMP()));
        client.await(client->add(mapping(1, TransportProtocol::tcp, 41102)));
        auto grant = client.grantOf(MappingID(1));
        // The router also speaks PCP, so the grant's protocol shows that the configured first
        // choice was really used.
        EXPECT_EQ(grant.wire, WireProtocol::natPMP());
        EXPECT_EQ(grant.externalAddress, parsedAddress(NetLab::upnpRouterWANAddress));
        testing::expectOutsideReaches(prefix_, TransportProtocol::tcp, NetLab::upnpRouterWANAddress, grant.externalPort, 41102);
    });
}

TEST_F(PCPRouterLab, ShutdownDeletesEveryMappingAndTheRouterDropsItsRules) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        RunningClient client(homeRouter(NetLab::upnpAddressOfA), std::nullopt, poolConfiguration());
        // Ids 1 to 3 become ports 41111 to 41113, with id 2 on TCP and the others on UDP.
        for (std::uint64_t id = 1; id <= 3; ++id)
            client.await(client->add(mapping(id, id == 2 ? TransportProtocol::tcp : TransportProtocol::udp,
                                              static_cast<std::uint16_t>(41110 + id))));
        for (std::uint64_t id = 1; id <= 3; ++id) client.grantOf(MappingID(id));
        // Finding a rule now proves that this listing shows the mappings, which gives meaning to
        // their absence after the shutdown.
        EXPECT_NE(run("gw", {"nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd"}).find("41112"),
                  std::string::npos);

        auto outcomes = client.await(client->shutdown(5s));
        const DeletionOutcome confirmed{DeletionOutcome::Confirmed{}};
        // The whole map is compared, so a missing or an extra mapping fails as surely as an
        // unconfirmed one.
        EXPECT_EQ(outcomes, (PCPRouterClient::Outcomes{
                                {MappingID(1), confirmed}, {MappingID(2), confirmed}, {MappingID(3), confirmed}}));
        auto rules = run("gw", {"nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd"});
        for (const char* port : {"41111", "41112", "41113"}) EXPECT_EQ(rules.find(port), std::string::npos) << rules;
    });
}

TEST_F(PCPRouterLab, AnIPv6MappingThroughTheLinkLocalRouterLetsTheOutsideIn) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        // A link-local address means something only together with its interface, which the router
        // value carries beside it.
        const Router router{parsedAddress("fe80::1"), labEthernet(), parsedAddress(NetLab::upnpIPv6AddressOfA)};
        RunningClient client(router, parsedAddress(NetLab::upnpIPv6AddressOfA), poolConfiguration());
        client.await(client->add(mapping(1, TransportProtocol::tcp, 41120)));
        auto grant = client.grantOf(MappingID(1));
        ASSERT_TRUE(grant.externalAddress);
        // No address is translated here: the external address is the host's own, and the mapping
        // only opens the way in.
        EXPECT_EQ(grant.externalAddress, parsedAddress(NetLab::upnpIPv6AddressOfA)) << grant;
        testing::expectOutsideReaches(prefix_, TransportProtocol::tcp, grant.externalAddress->description(), grant.externalPort, 41120);
    });
}

TEST_F(PCPRouterLab, BehindAnInnerNATTheMappingMeetsAnAddressMismatchAndNeverFallsBackToNATPMP) {
    SKIP_WITHOUT_LAB();
    inNamespace("uc", [] {
        // A PCP request names the client's own address. The inner NAT rewrites the packet's
        // source, so the router sees two different addresses and refuses.
        RunningClient client(homeRouter(NetLab::upnpAddressOfC), std::nullopt, poolConfiguration());
        client.await(client->add(mapping(1, TransportProtocol::udp, 41130)));
        auto unusable = client.nextWhere([](const SessionEvent& event) {
            const auto* server = std::get_if<SessionEvent::Server>(&event.value);
            return server && !std::holds_alternative<ServerEvent::Ready>(server->event.value);
        });
        EXPECT_EQ(unusable, (SessionEvent{SessionEvent::Server{
                                ServerEvent{ServerEvent::Unusable{ServerUnusableReason::addressMismatch}}}}))
            << unusable;
        // The state is read after the event, so a switch to another protocol made by then would
        // show here.
        EXPECT_EQ(client.await(client->serverState()),
                  (ServerState{ServerState::Unusable{ServerUnusableReason::addressMismatch}}));
    });
}

TEST_F(PCPRouterLab, TheProbeFindsBothProtocolsOnTheRunningRouterAndOnlyPCPOverIPv6) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        const Router router = homeRouter(NetLab::upnpAddressOfA);
        auto capability = testing::awaitOn(peer.executor(), probeRouter({peer.executor(), runtime::Clock::continuous()},
                                                                        router, std::nullopt, pinOf(router), 2s));
        EXPECT_EQ(capability.pcp, (ProbeAnswer{ProbeAnswer::Answered{WireProtocol::pcp(PCPVersion::v2), std::nullopt}}))
            << capability.pcp;
        // A NAT-PMP answer to the probe carries the router's external address, while the PCP
        // answer above leaves that field empty.
        EXPECT_EQ(capability.natPMP, (ProbeAnswer{ProbeAnswer::Answered{
                                         WireProtocol::natPMP(), parsedAddress(NetLab::upnpRouterWANAddress)}}));

        const Router ipv6Router{parsedAddress("fe80::1"), labEthernet(), parsedAddress(NetLab::upnpIPv6AddressOfA)};
        auto ipv6 = testing::awaitOn(peer.executor(), probeRouter({peer.executor(), runtime::Clock::continuous()},
                                                                  ipv6Router, std::nullopt, pinOf(ipv6Router), 2s));
        EXPECT_EQ(ipv6.pcp, (ProbeAnswer{ProbeAnswer::Answered{WireProtocol::pcp(PCPVersion::v2), std::nullopt}}))
            << ipv6.pcp;
        // NAT-PMP exists only for IPv4, so the result is absent altogether, which differs from the
        // NoAnswer of a protocol that was asked in vain.
        EXPECT_FALSE(ipv6.natPMP);
    });
}

TEST_F(PCPRouterLab, WithTheDaemonStoppedTheProbeHearsNothingAfterItsTimeout) {
    SKIP_WITHOUT_LAB();
    ASSERT_TRUE(NetLab::upnp(prefix_, {"stop"}));
    inNamespace("ua", [] {
        runtime::VirtualClock clock;
        testing::PeerThread peer;
        const Router router = homeRouter(NetLab::upnpAddressOfA);
        // Spawned rather than awaited, because this thread has to move the virtual clock while the
        // probe is waiting on it.
        auto probe = runtime::spawn(peer.executor(), probeRouter({peer.executor(), clock.clock()}, router, std::nullopt,
                                                                 pinOf(router), 2s));
        // The two timeouts and the two first repeats sleep; the port-unreachable
        // answers to the first requests end nothing.
        while (clock.sleeperCount() != 4) std::this_thread::yield();
        // Advancing only once all four sleepers are registered matters: a timeout that began after
        // this step would count its 2 seconds from the new time and never fall due.
        clock.advance(2s);
        auto capability = testing::awaitOn(peer.executor(), probe.value());
        EXPECT_EQ(capability.pcp, ProbeAnswer{ProbeAnswer::NoAnswer{}}) << capability.pcp;
        EXPECT_EQ(capability.natPMP, ProbeAnswer{ProbeAnswer::NoAnswer{}});
    });
}

TEST_F(PCPRouterLab, ARestartedDaemonIsNoticedAtItsNextAnswerAndTheOtherMappingsAreRenewed) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        RunningClient client(homeRouter(NetLab::upnpAddressOfA), std::nullopt, poolConfiguration());
        client.await(client->add(mapping(1, TransportProtocol::udp, 41140)));
        client.await(client->add(mapping(2, TransportProtocol::tcp, 41141)));
        // Both grants must be in before the restart, so that the client holds these mappings when
        // it happens. These waits also use up the first Ready, leaving the restart as the next
        // server event.
        client.grantOf(MappingID(1));
        client.grantOf(MappingID(2));
        // An epoch younger than a few seconds cannot tell a restart from loss:
        // the daemon must have run a while before it restarts.
        std::this_thread::sleep_for(6s);
        ASSERT_TRUE(NetLab::upnp(prefix_, {"restart"}));

        // The new request draws an answer with the daemon's new epoch. The two held mappings would
        // not ask again by themselves for about half an hour.
        client.await(client->add(mapping(3, TransportProtocol::udp, 41142)));
        auto restarted = client.nextWhere([](const SessionEvent& event) {
            return std::holds_alternative<SessionEvent::Server>(event.value);
        });
        EXPECT_EQ(restarted, (SessionEvent{SessionEvent::Server{ServerEvent{ServerEvent::Restarted{}}}})) << restarted;
        const auto noticed = std::chrono::steady_clock::now();
        // The mappings held before the restart are asked for again within the
        // window; a second covers the lab's round trip and the test's own reading.
        const auto latestRenewal = noticed + poolConfiguration().restartRenewalWindow() + 1s;
        // A set, so that repeated events for one mapping count once and the loop ends only when
        // all three have been heard from.
        std::set<std::uint64_t> renewed;
        while (renewed.size() < 3) {
            auto event = client.nextWhere([](const SessionEvent& event) {
                return std::holds_alternative<SessionEvent::Mapping>(event.value);
            });
            const auto& mapping = std::get<SessionEvent::Mapping>(event.value);
            ASSERT_TRUE(std::holds_alternative<MappingEvent::Granted>(mapping.event.value) ||
                        std::holds_alternative<MappingEvent::Changed>(mapping.event.value))
                << event;
            // Mapping 3 was first requested after the restart, so its grant is no renewal and the
            // window does not apply to it.
            if (mapping.id != MappingID(3)) {
                EXPECT_LE(std::chrono::steady_clock::now(), latestRenewal) << event;
            }
            renewed.insert(mapping.id.rawValue);
        }
    });
}

}  // namespace
}  // namespace vantely
