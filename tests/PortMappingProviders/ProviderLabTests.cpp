// The providers against the lab's home router (miniupnpd in gw) from ua on
// its LAN: the PCP and UPnP adapters' journal steps and removals, and the
// planner of the live environment.

#include <gtest/gtest.h>
#include <net/if.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PCPProvider/PCPRouterClient.hpp"
#include "PortMappingProviders/FollowEnvironment.hpp"
#include "PortMappingProviders/GenerationPlanner.hpp"
#include "PortMappingProviders/PCPAdapter.hpp"
#include "PortMappingProviders/PCPClientPool.hpp"
#include "PortMappingProviders/PCPProviderTimings.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/PortMappingProviders/ProviderLabJournal.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::awaitOn;
using testing::NetLab;
using testing::parsedAddress;

// Passed to upnpc with -u, which makes it skip its own search, so the URL has to match the
// router's address and HTTP port at that moment.
const std::string labRootDescription = "http://192.168.77.1:2189/rootDesc.xml";
const double labUngrantedBound = double(pcp_provider_timings::ungrantedRecordBound.count());

/// ua's IPv4 context on the router's LAN, pinned to eth0 of the calling
/// thread's namespace.
ProviderContext labIPv4Context() {
    // if_nametoindex looks in the namespace of the calling thread and gives 0 for an unknown name,
    // so this has to be called inside inNamespace.
    const auto index = ::if_nametoindex("eth0");
    const auto local = parsedAddress(NetLab::upnpAddressOfA);
    // The fingerprint is spelled out by hand in the planner's form of router, interface and client
    // address; it must change along with the NetLab addresses, and the live planner test expects
    // the same text.
    return ProviderContext{NetworkGeneration(1),
                           NetworkFingerprint{"192.168.77.1|eth0|192.168.77.20"},
                           Router{parsedAddress(NetLab::upnpRouterAddress),
                                  NetworkInterface{"eth0", index, InterfaceKind::wiredEthernet}, local},
                           local,
                           NWInterface{"eth0", index}};
}

MappingIntent labUDPIntent(std::uint16_t port) {
    return MappingIntent{TransportProtocol::udp, port, AddressFamily::ipv4, std::nullopt};
}

/// A leftover of an earlier run: begun, never granted.
JournalRecord labLeftover(const ProviderContext& context, std::uint16_t port, PCPNonce nonce) {
    // The operation UUID is fresh and the mapping ID 77 differs from the 1 used by
    // leaveGrantedMapping, so port and nonce are what tie this record to a mapping on the router.
    // A PCP server checks the nonce before it deletes a mapping.
    return JournalRecord::intended(UUID::random(), MappingID(77), context.fingerprint,
                                   context.domainOf(MappingKey::of(labUDPIntent(port))),
                                   ProviderOwnership::pcp(PCPVersion::v2, nonce), port, 3600, context.generation,
                                   JournalDate::now());
}

/// A UPnP adapter of the live environment for the context's router, as the
/// planner makes one for a plan.
std::shared_ptr<MappingProvider> labUPnPAdapter(const FollowEnvironment& environment, const ProviderContext& context) {
    // Search function and router are captured by copy, so the closure holds no reference to either
    // argument. The adapter is given the search itself, not a gateway found beforehand.
    return environment.makeUPnP(
        [discover = environment.discoverUPnP, router = context.router] { return discover(router); });
}

// Reads empty while the adapter knows no gateway, which is how a test sees that it has found or
// forgotten one.
std::string labServiceType(const MappingProvider& provider) {
    const auto kind = provider.kind();
    const auto* upnp = std::get_if<ProviderKind::UPnP>(&kind.value);
    return upnp ? upnp->serviceType : "not upnp";
}

class ProviderLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
    // GoogleTest runs this after a failed assertion as well, so a test that stopped the router or
    // moved its port does not spoil the next one.
    void TearDown() override {
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    /// The router's port-forwarding rules.
    static std::string routerRules() {
        // Read in the gw namespace from the nftables chain that holds miniupnpd's redirects, so a
        // check rests on the packet filter and not on what the protocols report.
        return testing::runProcess(
                   NetLab::inside(prefix_, "gw", {"nft", "list", "chain", "inet", "filter", "prerouting_miniupnpd"}))
            .output;
    }
    // A plain text search that does not regard the transport. It also matches a port that is the
    // beginning of a longer one, such as 4120 in 41200, so the tests use five-digit ports.
    static bool routerForwards(std::uint16_t port) {
        return routerRules().find("dport " + std::to_string(port)) != std::string::npos;
    }

    /// Maps `port` with `nonce` through a client of its own that then stops
    /// without deleting it, as a run that crashed leaves it.
    static void leaveGrantedMapping(testing::PeerThread& peer, const ProviderContext& context, std::uint16_t port,
                                    PCPNonce nonce) {
        auto client = PCPRouterClient::make({peer.executor(), runtime::Clock::continuous()}, context.router,
                                            std::nullopt, PCPClientPool::liveConfiguration());
        auto run = runtime::spawn(peer.executor(), client->run(*context.systemInterface));
        awaitOn(peer.executor(),
                client->add(DesiredMapping(MappingID(1), TransportProtocol::udp, port, port, 3600, nonce, false)));
        // Other events are passed over until the mapping is granted. A failed ASSERT leaves this
        // helper but not the calling test, so the caller checks the router itself afterwards.
        for (;;) {
            auto event = awaitOn(peer.executor(), client->events().next());
            ASSERT_TRUE(event) << "the client's events ended";
            const auto* mapping = std::get_if<SessionEvent::Mapping>(&event->value);
            if (mapping && std::holds_alternative<MappingEvent::Granted>(mapping->event.value)) break;
            ASSERT_FALSE(mapping && std::holds_alternative<MappingEvent::Failed>(mapping->event.value)) << *event;
        }
        // join waits for the cancelled session to finish, so that this client is out of the way
        // before the test's adapter opens its own.
        run.cancel();
        awaitOn(peer.executor(), run.join());
    }
};

TEST_F(ProviderLab, PCPGrantKeepsTheRecordsNonceAndItsReleaseLeavesNothing) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        PCPAdapter adapter(std::make_shared<PCPClientPool>(
            PCPClientPool::Environment{peer.executor(), runtime::Clock::continuous()},
            PCPClientPool::liveConfiguration()));
        testing::ProviderLabJournal journal;
        auto outcome = awaitOn(peer.executor(), adapter.attempt(labUDPIntent(41200), 3600, labIPv4Context(),
                                                                journal.journal()));
        auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
        ASSERT_NE(installed, nullptr) << ::testing::PrintToString(outcome);
        EXPECT_EQ(installed->held->lease().externalAddress, parsedAddress(NetLab::upnpRouterWANAddress));

        auto saves = journal.saves();
        ASSERT_GE(saves.size(), 2u);
        ASSERT_EQ(saves.front().size(), 1u);
        const auto intended = saves.front().front();
        EXPECT_EQ(intended.state, JournalRecord::State::intended);
        auto records = journal.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, JournalRecord::State::installed);
        // Same operation and ownership means the record was carried forward, not replaced. The
        // ownership holds the nonce, without which the mapping could not be deleted later.
        EXPECT_EQ(records[0].operation, intended.operation);
        EXPECT_EQ(records[0].ownership.providerLabel(), "pcp-v2");
        EXPECT_EQ(records[0].ownership, intended.ownership);
        ASSERT_TRUE(records[0].granted);
        // A PCP server may assign an external port other than the one suggested, so the rule is
        // looked up by the granted port.
        const auto externalPort = records[0].granted->externalPort;
        EXPECT_EQ(externalPort, installed->held->lease().externalPort);
        EXPECT_TRUE(routerForwards(externalPort)) << routerRules();

        EXPECT_EQ(awaitOn(peer.executor(), installed->held->release(journal.journal())),
                  RemovalOutcome::removed());
        // Release has to delete on the router and also finish the record; either alone would fail
        // one of these checks.
        EXPECT_EQ(journal.records(), std::vector<JournalRecord>{});
        EXPECT_FALSE(routerForwards(externalPort)) << routerRules();
    });
}

TEST_F(ProviderLab, PCPRemoveOfALeftoverTheRouterHoldsDeletesItAndFinishesTheRecord) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        const auto context = labIPv4Context();
        const auto nonce = PCPNonce::random();
        leaveGrantedMapping(peer, context, 41201, nonce);
        // Shows that stopping the client left the mapping behind and that the router gave external
        // port 41201; the later check would otherwise pass without a deletion.
        ASSERT_TRUE(routerForwards(41201)) << routerRules();

        PCPAdapter adapter(std::make_shared<PCPClientPool>(
            PCPClientPool::Environment{peer.executor(), runtime::Clock::continuous()},
            PCPClientPool::liveConfiguration()));
        testing::ProviderLabJournal journal;
        // The nonce matches the granted mapping, but the record has no granted port, so remove has
        // to work from what was intended.
        const auto leftover = labLeftover(context, 41201, nonce);
        // The record goes into the journal first, as remove is expected to finish it there.
        awaitOn(peer.executor(), journal.journal()->begin(leftover));
        EXPECT_EQ(awaitOn(peer.executor(), adapter.remove(leftover, context, journal.journal())),
                  RemovalOutcome::removed());
        EXPECT_EQ(journal.records(), std::vector<JournalRecord>{});
        EXPECT_FALSE(routerForwards(41201)) << routerRules();
    });
}

TEST_F(ProviderLab, PCPRemoveOfALeftoverTheRouterNeverHeldIsUnconfirmedAndBoundedBeyondAnyGrant) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        // The router answers the deletion with NO_RESOURCES, which is no
        // answer: short retransmissions end the wait in well under a second.
        auto configuration = PCPClientPool::liveConfiguration();
        // The lifetime, error wait and restart limits are copied from the live configuration, so
        // the wait for an answer is what this test shortens.
        PCPAdapter adapter(std::make_shared<PCPClientPool>(
            PCPClientPool::Environment{peer.executor(), runtime::Clock::continuous()},
            PCPConfiguration(WireProtocol::pcp(PCPVersion::v2), true, RetransmissionPolicy(100ms, 400ms, 0, 3),
                             RetransmissionPolicy::natPMP(), configuration.maximumLifetime(),
                             configuration.maximumErrorWait(), configuration.restartRenewalWindow(),
                             configuration.restartCooldown())));
        testing::ProviderLabJournal journal;
        const auto context = labIPv4Context();
        const auto leftover = labLeftover(context, 41202, PCPNonce::random());
        awaitOn(peer.executor(), journal.journal()->begin(leftover));
        EXPECT_EQ(awaitOn(peer.executor(), adapter.remove(leftover, context, journal.journal())),
                  RemovalOutcome::unconfirmed());
        auto records = journal.records();
        ASSERT_EQ(records.size(), 1u);
        // With no confirmed deletion the record is kept for a later attempt instead of being
        // finished.
        EXPECT_EQ(records[0].state, JournalRecord::State::cleanupPending);
        // No lifetime was ever granted, so the bound is counted from the record's updatedAt, not
        // from a grant or from the time of this removal.
        EXPECT_EQ(records[0].expiryBound, leftover.updatedAt.advanced(labUngrantedBound));
    });
}

/// Installs `port` over UPnP with the live environment's adapter.
struct ProviderLabUPnPInstall {
    std::shared_ptr<MappingProvider> adapter;
    std::shared_ptr<HeldMapping> held;
    // A copy from the time of the install; later saves do not change it.
    JournalRecord record;
};

// Throws where the tests would assert, because GoogleTest's fatal assertions need a function that
// returns void.
ProviderLabUPnPInstall labInstallOverUPnP(testing::PeerThread& peer, const FollowEnvironment& environment,
                                          const testing::ProviderLabJournal& journal, std::uint16_t port) {
    const auto context = labIPv4Context();
    auto adapter = labUPnPAdapter(environment, context);
    auto outcome = awaitOn(peer.executor(), adapter->attempt(labUDPIntent(port), 1800, context, journal.journal()));
    auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
    if (!installed) throw std::runtime_error("not installed: " + ::testing::PrintToString(outcome));
    auto records = journal.records();
    // One record is expected however many ports were tried, since a candidate given up is finished
    // before the next begins.
    if (records.size() != 1) throw std::runtime_error("records: " + ::testing::PrintToString(records));
    return {adapter, installed->held, records.front()};
}

TEST_F(ProviderLab, UPnPAttemptJournalsBeforeAddPortMappingAndReadsTheEntryBack) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        const auto environment = FollowEnvironment::live(peer.executor());
        // Declared before the journal, whose callback refers to it, so that it is destroyed later.
        std::vector<bool> forwardedAtSave;
        // The callback runs before the save is stored, so the first entry shows the router as it
        // was when the intended record was written.
        testing::ProviderLabJournal journal(
            [&](const std::vector<JournalRecord>&) { forwardedAtSave.push_back(routerForwards(41210)); });
        auto install = labInstallOverUPnP(peer, environment, journal, 41210);

        ASSERT_FALSE(forwardedAtSave.empty());
        // The rule must not exist yet: a crash between the two steps would otherwise leave a
        // mapping that no record names.
        EXPECT_FALSE(forwardedAtSave.front());
        EXPECT_EQ(journal.saves().front().front().state, JournalRecord::State::intended);
        EXPECT_EQ(install.record.state, JournalRecord::State::installed);
        EXPECT_EQ(install.record.ownership.providerLabel(), "upnp");
        EXPECT_EQ(install.held->lease().externalAddress, parsedAddress(NetLab::upnpRouterWANAddress));
        EXPECT_NE(labServiceType(*install.adapter), "");
        EXPECT_TRUE(routerForwards(41210)) << routerRules();

        EXPECT_EQ(awaitOn(peer.executor(), install.held->release(journal.journal())), RemovalOutcome::removed());
        EXPECT_EQ(journal.records(), std::vector<JournalRecord>{});
        EXPECT_FALSE(routerForwards(41210)) << routerRules();
    });
}

TEST_F(ProviderLab, UPnPWithThePreferredPortHeldByAnotherHostTheFirstCandidateIsFinishedBeforeTheNextBegins) {
    SKIP_WITHOUT_LAB();
    // Runs first and from ub, so port 41213 already belongs to another host when ua asks; without
    // exit code 0 there would be no conflict to test.
    ASSERT_EQ(testing::runProcess(NetLab::inside(prefix_, "ub",
                                                 {"timeout", "20", "upnpc", "-u", labRootDescription, "-a",
                                                  NetLab::upnpAddressOfB, "41213", "41213", "UDP"}))
                  .exitCode,
              0);
    inNamespace("ua", [] {
        testing::PeerThread peer;
        const auto environment = FollowEnvironment::live(peer.executor());
        testing::ProviderLabJournal journal;
        auto install = labInstallOverUPnP(peer, environment, journal, 41213);
        ASSERT_TRUE(install.record.granted);
        EXPECT_NE(install.record.granted->externalPort, 41213);

        // The saves: the first candidate begun, then finished, and only then
        // the second begun; never two records at once.
        const auto saves = journal.saves();
        ASSERT_GE(saves.size(), 3u);
        ASSERT_EQ(saves[0].size(), 1u);
        EXPECT_EQ(saves[0][0].requestedExternalPort, 41213);
        EXPECT_EQ(saves[1], std::vector<JournalRecord>{});
        ASSERT_EQ(saves[2].size(), 1u);
        // A new candidate is a new operation, not the old record with another port, and it is the
        // one that ends up installed.
        EXPECT_NE(saves[2][0].operation, saves[0][0].operation);
        EXPECT_EQ(saves[2][0].operation, install.record.operation);
        for (const auto& save : saves) EXPECT_LE(save.size(), 1u);

        EXPECT_EQ(awaitOn(peer.executor(), install.held->release(journal.journal())), RemovalOutcome::removed());
        EXPECT_EQ(journal.records(), std::vector<JournalRecord>{});
    });
    // The other host's entry is untouched.
    EXPECT_TRUE(routerForwards(41213)) << routerRules();
}

TEST_F(ProviderLab, UPnPRemoveOfAnEntryAlreadyGoneIsRemoved) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        const auto environment = FollowEnvironment::live(peer.executor());
        testing::ProviderLabJournal journal;
        auto install = labInstallOverUPnP(peer, environment, journal, 41211);
        // Deletes the entry without the adapter's knowledge; the check of the rules below
        // establishes that it is gone.
        testing::runProcess(NetLab::inside(
            prefix_, "ua", {"timeout", "20", "upnpc", "-u", labRootDescription, "-d", "41211", "UDP"}));
        ASSERT_FALSE(routerForwards(41211)) << routerRules();

        // A later run's adapter finds the leftover gone.
        auto adapter = labUPnPAdapter(environment, labIPv4Context());
        // Absence counts as removed rather than unconfirmed, so a leftover that has already gone
        // does not stay in the journal.
        EXPECT_EQ(awaitOn(peer.executor(), adapter->remove(install.record, labIPv4Context(), journal.journal())),
                  RemovalOutcome::removed());
        EXPECT_EQ(journal.records(), std::vector<JournalRecord>{});
    });
}

TEST_F(ProviderLab, UPnPRemoveAfterTheControlPortMovedFindsTheRouterAgainAndDeletes) {
    SKIP_WITHOUT_LAB();
    // Not the lab's usual port; TearDown's restart brings that back.
    const std::string movedHTTPPort = "2289";
    inNamespace("ua", [&] {
        testing::PeerThread peer;
        const auto environment = FollowEnvironment::live(peer.executor());
        testing::ProviderLabJournal journal;
        auto install = labInstallOverUPnP(peer, environment, journal, 41214);
        const auto* ownership = std::get_if<ProviderOwnership::UPnPPortMapping>(&install.record.ownership.value);
        ASSERT_NE(ownership, nullptr);
        // The recorded control URL has the usual port, so it goes stale with the restart below.
        ASSERT_NE(ownership->device.controlURL.find(":" + std::to_string(NetLab::upnpHTTPPort) + "/"),
                  std::string::npos)
            << ownership->device.controlURL;
        ASSERT_TRUE(NetLab::upnp(prefix_, {"restart", "--http-port", movedHTTPPort}));
        // The rule outlives this restart, so its absence at the end is the work of remove.
        ASSERT_TRUE(routerForwards(41214)) << routerRules();

        // A later run's adapter searches afresh and meets the router on its
        // new port: the record still names it.
        auto adapter = labUPnPAdapter(environment, labIPv4Context());
        EXPECT_EQ(awaitOn(peer.executor(), adapter->remove(install.record, labIPv4Context(), journal.journal())),
                  RemovalOutcome::removed());
        EXPECT_EQ(journal.records(), std::vector<JournalRecord>{});
        EXPECT_FALSE(routerForwards(41214)) << routerRules();
    });
}

TEST_F(ProviderLab, UPnPRemoveWithTheRouterStoppedIsUnconfirmedAndForgetsTheGateway) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        const auto environment = FollowEnvironment::live(peer.executor());
        testing::ProviderLabJournal journal;
        auto install = labInstallOverUPnP(peer, environment, journal, 41212);
        // A gateway is known at this point; otherwise the empty type after remove would show
        // nothing.
        ASSERT_NE(labServiceType(*install.adapter), "");
        ASSERT_TRUE(NetLab::upnp(prefix_, {"stop"}));

        // The adapter that installed the mapping is used again here, unlike in the two tests
        // above, since what it remembers is under test.
        EXPECT_EQ(awaitOn(peer.executor(),
                          install.adapter->remove(install.record, labIPv4Context(), journal.journal())),
                  RemovalOutcome::unconfirmed());
        EXPECT_EQ(labServiceType(*install.adapter), "");
        // Unconfirmed keeps the record, so a later run still knows what to delete.
        EXPECT_EQ(journal.records().size(), 1u);
    });
}

TEST_F(ProviderLab, TheLiveEnvironmentPlansPCPAndUPnPOverIPv4AndPCPOverIPv6) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [] {
        testing::PeerThread peer;
        auto environment = FollowEnvironment::live(peer.executor());
        auto updates = environment.settledSnapshots();
        auto snapshot = awaitOn(peer.executor(), updates());
        ASSERT_TRUE(snapshot);
        // Kept in a variable because both chains are compared with this very adapter by pointer.
        const auto pcp = environment.makePCP();
        // The last provider is null, so the system entry is missing and IPv4 ends up with two
        // providers.
        GenerationPlanner planner{environment.probe,
                                  environment.stableIPv6,
                                  environment.systemInterface,
                                  pcp,
                                  [make = environment.makeUPnP, discover = environment.discoverUPnP](Router router) {
                                      return make([discover, router] { return discover(router); });
                                  },
                                  nullptr};
        const auto view = planner.approvedView(*snapshot);
        auto plan = awaitOn(peer.executor(), planner.plan(view, NetworkGeneration(1)));

        EXPECT_EQ(plan.ineligibility, std::nullopt);
        ASSERT_TRUE(plan.contexts.contains(AddressFamily::ipv4));
        EXPECT_EQ(plan.contexts.at(AddressFamily::ipv4).fingerprint.value, "192.168.77.1|eth0|192.168.77.20");
        const auto& ipv4 = plan.providers.at(AddressFamily::ipv4);
        ASSERT_EQ(ipv4.size(), 2u);
        EXPECT_EQ(ipv4[0], pcp);
        EXPECT_TRUE(std::holds_alternative<ProviderKind::UPnP>(ipv4[1]->kind().value)) << ::testing::PrintToString(ipv4[1]->kind());

        ASSERT_TRUE(plan.contexts.contains(AddressFamily::ipv6));
        // The router part is link-local, while the client part is ua's IPv6 address from NetLab.
        EXPECT_EQ(plan.contexts.at(AddressFamily::ipv6).fingerprint.value,
                  "fe80::1|eth0|" + NetLab::upnpIPv6AddressOfA);
        // The whole vector is compared, so a UPnP adapter in the IPv6 chain would fail here.
        EXPECT_EQ(plan.providers.at(AddressFamily::ipv6), std::vector<std::shared_ptr<MappingProvider>>{pcp});
    });
}

}  // namespace
}  // namespace vantely
