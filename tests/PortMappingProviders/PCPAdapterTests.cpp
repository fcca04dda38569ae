// The PCP/NAT-PMP adapter: how a mapping's events decide an attempt, what a
// refusal means, the refusals that happen before the router is asked, and
// whole attempts and removals (also with a journal that fails once the router
// was asked) with the real router client against a NAT-PMP-only router played
// on the loopback interface.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingProviders/PCPAdapter.hpp"
#include "PortMappingProviders/PCPHeldMapping.hpp"
#include "PortMappingProviders/PCPProviderTimings.hpp"
#include "tests/PortMappingProviders/PCPProviderTesting.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::awaitOn;
using Decision = PCPAdapter::Decision;

MappingUnavailability pcpAdapterTestFailed(std::string text) {
    return {MappingUnavailability::Failed{std::move(text)}};
}

struct PCPDecisionCase {
    const char* label;
    std::vector<MappingEvent> events;
    Decision decision;
};

class PCPAdapterDecisionTest : public ::testing::TestWithParam<PCPDecisionCase> {};

TEST_P(PCPAdapterDecisionTest, TheFirstDecisiveEventDecides) {
    testing::PeerThread peer;
    runtime::AsyncStream<MappingEvent> events;
    for (const auto& event : GetParam().events) events.yield(event);
    events.finish();
    EXPECT_EQ(awaitOn(peer.executor(), PCPAdapter::decision(events)), GetParam().decision);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PCPAdapterDecisionTest,
    ::testing::Values(
        PCPDecisionCase{"RetryingAndExpiredReadOnToTheGrant",
                        {testing::pcpRetrying, testing::pcpExpired, testing::pcpGranted(40001, 3600)},
                        {Decision::Granted{testing::pcpTestGrant(40001, 3600)}}},
        PCPDecisionCase{"AChangedGrantIsAGrant",
                        {testing::pcpChanged(40002, 60), testing::pcpUnconfirmed},
                        {Decision::Granted{testing::pcpTestGrant(40002, 60)}}},
        PCPDecisionCase{"UnconfirmedIsNoAnswerTheRouterMayHold",
                        {testing::pcpUnconfirmed},
                        {Decision::NotInstalled{pcpAdapterTestFailed("no answer"), true}}},
        PCPDecisionCase{"AFailureCarriesItsReasonAndFlag",
                        {testing::pcpFailed(MappingFailure::Refused{PCPResultCode::notAuthorized}, false)},
                        {Decision::NotInstalled{{MappingUnavailability::PermissionDenied{}}, false}}},
        PCPDecisionCase{"ADeletionBeforeAGrant",
                        {testing::pcpRetrying, testing::pcpDeleted(DeletionOutcome::NotCreated{})},
                        {Decision::Deleted{{DeletionOutcome::NotCreated{}}}}},
        PCPDecisionCase{"TheEndOfTheEventsIsTheClientsEnd", {testing::pcpExpired}, {Decision::ClientEnded{}}}),
    [](const auto& info) { return std::string(info.param.label); });

struct PCPUnavailabilityCase {
    const char* label;
    MappingFailure failure;
    MappingUnavailability unavailability;
};

class PCPAdapterUnavailabilityTest : public ::testing::TestWithParam<PCPUnavailabilityCase> {};

TEST_P(PCPAdapterUnavailabilityTest, MapsTheFailure) {
    EXPECT_EQ(PCPAdapter::unavailability(GetParam().failure), GetParam().unavailability);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PCPAdapterUnavailabilityTest,
    ::testing::Values(
        PCPUnavailabilityCase{"PCPNotAuthorized",
                              {MappingFailure::Refused{PCPResultCode::notAuthorized}},
                              {MappingUnavailability::PermissionDenied{}}},
        PCPUnavailabilityCase{"PCPOtherCode",
                              {MappingFailure::Refused{PCPResultCode::noResources}},
                              pcpAdapterTestFailed("PCP NO_RESOURCES")},
        PCPUnavailabilityCase{
            "PCPUnnamedCode", {MappingFailure::Refused{PCPResultCode{14}}}, pcpAdapterTestFailed("PCP RESULT_14")},
        PCPUnavailabilityCase{"NATPMPNotAuthorized",
                              {MappingFailure::RefusedByNATPMP{NATPMPResultCode::notAuthorized}},
                              {MappingUnavailability::PermissionDenied{}}},
        PCPUnavailabilityCase{"NATPMPOtherCode",
                              {MappingFailure::RefusedByNATPMP{NATPMPResultCode::networkFailure}},
                              pcpAdapterTestFailed("NAT-PMP NATPMPResultCode(rawValue: 3)")},
        PCPUnavailabilityCase{"SuggestedPortUnavailable",
                              {MappingFailure::SuggestedPortUnavailable{testing::pcpTestGrant(40002, 60)}},
                              {MappingUnavailability::Conflict{}}},
        PCPUnavailabilityCase{
            "ServerUnresponsive", {MappingFailure::ServerUnresponsive{}}, {MappingUnavailability::Unsupported{}}},
        PCPUnavailabilityCase{
            "ServerUnusable", {MappingFailure::ServerUnusable{}}, {MappingUnavailability::Unsupported{}}}),
    [](const auto& info) { return std::string(info.param.label); });

struct PCPDeletionCase {
    const char* label;
    std::vector<MappingEvent> events;
    RemovalOutcome outcome;
};

class PCPAdapterAwaitDeletionTest : public ::testing::TestWithParam<PCPDeletionCase> {};

TEST_P(PCPAdapterAwaitDeletionTest, ReadsUpToTheDeletion) {
    testing::PeerThread peer;
    runtime::AsyncStream<MappingEvent> events;
    for (const auto& event : GetParam().events) events.yield(event);
    events.finish();
    EXPECT_EQ(awaitOn(peer.executor(), PCPAdapter::awaitDeletion(events, runtime::Clock::continuous())),
              GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PCPAdapterAwaitDeletionTest,
    ::testing::Values(
        PCPDeletionCase{
            "ConfirmedAfterOtherEvents",
            {testing::pcpGranted(40001, 60), testing::pcpUnconfirmed, testing::pcpDeleted(DeletionOutcome::Confirmed{}),
             testing::pcpDeleted(DeletionOutcome::Unconfirmed{})},
            RemovalOutcome::removed()},
        PCPDeletionCase{"NotCreated", {testing::pcpDeleted(DeletionOutcome::NotCreated{})}, RemovalOutcome::removed()},
        PCPDeletionCase{
            "Unconfirmed", {testing::pcpDeleted(DeletionOutcome::Unconfirmed{})}, RemovalOutcome::unconfirmed()},
        PCPDeletionCase{"TheEventsEndFirst", {testing::pcpExpired}, RemovalOutcome::unconfirmed()}),
    [](const auto& info) { return std::string(info.param.label); });

/// The probe a new client starts with, answered as a NAT-PMP-only router
/// answers it (RFC 6886 section 3.5), then the external address query.
void pcpGreetAsNATPMPRouter(testing::ScriptedRouter& router) {
    auto announce = router.receive();
    ASSERT_TRUE(announce);
    ASSERT_EQ(announce->size(), 24u);
    router.reply(testing::natPMPAnswer(0, 1, 100, {}));
    auto query = router.receive();
    ASSERT_TRUE(query);
    ASSERT_EQ(*query, (Bytes{0, 0}));
    router.reply(testing::natPMPAnswer(0, 0, 100, {192, 0, 1, 2}));
}

class PCPAdapterTest : public ::testing::Test {
protected:
    AttemptOutcome attempt(MappingIntent intent, std::uint32_t lifetime, ProviderContext context) {
        return awaitOn(peer_.executor(), adapter_.attempt(intent, lifetime, std::move(context), journal_.journal));
    }
    runtime::Task<AttemptOutcome> startAttempt(MappingIntent intent, std::uint32_t lifetime) {
        return runtime::spawn(peer_.executor(),
                              adapter_.attempt(intent, lifetime, testing::pcpLoopbackContext(), journal_.journal));
    }
    MappingID nextID() { return awaitOn(peer_.executor(), pool_->nextMappingID()); }
    std::optional<int> users(const ProviderContext& context) {
        return awaitOn(peer_.executor(), pool_->users({context.generation, context.router.address,
                                                       context.router.interface.name, context.clientAddress}));
    }
    void greetAsNATPMPRouter() { pcpGreetAsNATPMPRouter(router_); }

    testing::ScriptedRouter router_;
    testing::PeerThread peer_;
    std::shared_ptr<PCPClientPool> pool_ = std::make_shared<PCPClientPool>(
        PCPClientPool::Environment{peer_.executor()}, PCPClientPool::liveConfiguration(), router_.port());
    PCPAdapter adapter_{pool_};
    testing::PCPTestJournal journal_;
};

/// A never-granted record's bound: a trusted lifetime (86400 s) and a minute.
static_assert(pcp_provider_timings::ungrantedRecordBound == std::chrono::seconds(86460));
const double pcpUngrantedBound = double(pcp_provider_timings::ungrantedRecordBound.count());

const MappingIntent pcpUDPIntent{TransportProtocol::udp, 40000, AddressFamily::ipv4, std::nullopt};

TEST_F(PCPAdapterTest, OwnsPCPAndNATPMPOnlyAndIsPCPVersion2) {
    EXPECT_EQ(adapter_.kind(), ProviderKind{ProviderKind::PCP{2}});
    EXPECT_TRUE(adapter_.owns(ProviderOwnership::pcp(PCPVersion::v1, PCPNonce::none)));
    EXPECT_TRUE(adapter_.owns({ProviderOwnership::NATPMP{}}));
    EXPECT_FALSE(adapter_.owns({ProviderOwnership::SystemDNSSD{}}));
    EXPECT_FALSE(adapter_.owns({ProviderOwnership::UPnPPortMapping{}}));
    EXPECT_EQ(adapter_.routerProduct(), std::nullopt);
}

struct PCPEarlyRefusalCase {
    const char* label;
    MappingIntent intent;
    std::uint32_t lifetime;
    bool pinned;
    bool journalFails;
    MappingUnavailability reason;
    /// The next identifier the pool hands out afterwards.
    std::uint64_t nextID;
};

class PCPAdapterEarlyRefusalTest : public PCPAdapterTest, public ::testing::WithParamInterface<PCPEarlyRefusalCase> {
protected:
    /// A UDP mapping of `port` granted by the router over NAT-PMP for an hour.
    std::shared_ptr<HeldMapping> installNATPMP(std::uint16_t port) {
        auto attempting = startAttempt({TransportProtocol::udp, port, AddressFamily::ipv4, std::nullopt}, 7200);
        greetAsNATPMPRouter();
        EXPECT_TRUE(router_.receive());
        const auto high = static_cast<std::uint8_t>(port >> 8);
        const auto low = static_cast<std::uint8_t>(port);
        router_.reply(testing::natPMPAnswer(1, 0, 101, {high, low, high, low, 0, 0, 0x0e, 0x10}));
        auto outcome = awaitOn(peer_.executor(), attempting.value());
        auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
        return installed ? installed->held : nullptr;
    }
};

TEST_P(PCPAdapterEarlyRefusalTest, RefusesWithoutAskingTheRouterOrKeepingAnything) {
    const auto& c = GetParam();
    // A mapping held first on the same router: its deletion is the next thing
    // the router hears, so a request sent for the refused attempt would come
    // before it.
    auto held = installNATPMP(41000);
    ASSERT_NE(held, nullptr);
    const auto heldRecords = journal_.records();
    auto context = testing::pcpLoopbackContext(1, c.pinned);
    journal_.store->failSaves(c.journalFails);
    auto outcome = attempt(c.intent, c.lifetime, context);
    journal_.store->failSaves(false);
    const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, c.reason);
    EXPECT_EQ(journal_.records(), heldRecords);
    EXPECT_EQ(users(context), 1) << "only the held mapping uses the session";
    EXPECT_EQ(nextID(), MappingID(c.nextID));

    auto releasing = runtime::spawn(peer_.executor(), held->release(journal_.journal));
    auto next = router_.receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (Bytes{0, 1, 0, 0, 0xa0, 0x28, 0, 0, 0, 0, 0, 0})) << "the deletion of the held mapping";
    router_.reply(testing::natPMPAnswer(1, 0, 102, {0xa0, 0x28, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(awaitOn(peer_.executor(), releasing.value()), RemovalOutcome::removed());
}

// The held mapping took identifier 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PCPAdapterEarlyRefusalTest,
    ::testing::Values(PCPEarlyRefusalCase{"AnIPv6IntentForAnIPv4Client",
                                          {TransportProtocol::tcp, 40000, AddressFamily::ipv6, std::nullopt},
                                          1800,
                                          true,
                                          false,
                                          {MappingUnavailability::Unsupported{}},
                                          2},
                      PCPEarlyRefusalCase{"NoInterfaceToPin", pcpUDPIntent, 1800, false, false,
                                          pcpAdapterTestFailed("no interface to pin"), 2},
                      PCPEarlyRefusalCase{"ZeroLifetime", pcpUDPIntent, 0, true, false,
                                          pcpAdapterTestFailed("invalid mapping"), 3},
                      PCPEarlyRefusalCase{"ZeroInternalPort",
                                          {TransportProtocol::udp, 0, AddressFamily::ipv4, std::nullopt},
                                          1800,
                                          true,
                                          false,
                                          pcpAdapterTestFailed("invalid mapping"),
                                          3},
                      PCPEarlyRefusalCase{"AJournalThatRefusesBegin", pcpUDPIntent, 1800, true, true,
                                          pcpAdapterTestFailed("journal unavailable"), 3}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PCPAdapterTest, ANATPMPGrantIsInstalledAndItsReleaseConfirmed) {
    auto attempting = startAttempt(pcpUDPIntent, 7200);
    greetAsNATPMPRouter();
    auto request = router_.receive();
    ASSERT_TRUE(request);
    // The internal port is asked for as external port: 40000 for 7200 s.
    EXPECT_EQ(*request, (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0x9c, 0x40, 0, 0, 0x1c, 0x20}));
    // Before any answer the record says PCP version 2.
    auto intended = journal_.records();
    ASSERT_EQ(intended.size(), 1u);
    EXPECT_EQ(intended[0].ownership.providerLabel(), "pcp-v2");
    EXPECT_EQ(intended[0].requestedExternalPort, 40000);
    router_.reply(testing::natPMPAnswer(1, 0, 101, {0x9c, 0x40, 0x9c, 0x41, 0, 0, 0x0e, 0x10}));

    auto outcome = awaitOn(peer_.executor(), attempting.value());
    auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->held->lease().provider, ProviderKind{ProviderKind::NATPMP{}});
    EXPECT_EQ(installed->held->lease().externalPort, 40001);
    EXPECT_EQ(installed->held->lease().externalAddress, testing::pcpTestExternal);
    auto records = journal_.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::installed);
    EXPECT_EQ(records[0].ownership, ProviderOwnership{ProviderOwnership::NATPMP{}});
    EXPECT_EQ(records[0].granted, (JournalRecord::Granted{40001, 3600}));

    auto releasing = runtime::spawn(peer_.executor(), installed->held->release(journal_.journal));
    auto deletion = router_.receive();
    ASSERT_TRUE(deletion);
    EXPECT_EQ(*deletion, (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    router_.reply(testing::natPMPAnswer(1, 0, 102, {0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(awaitOn(peer_.executor(), releasing.value()), RemovalOutcome::removed());
    EXPECT_EQ(journal_.records(), std::vector<JournalRecord>{});
    EXPECT_EQ(users(testing::pcpLoopbackContext()), std::nullopt);
}

TEST_F(PCPAdapterTest, NotAuthorizedIsPermissionDeniedOnceTheDeletionIsConfirmed) {
    auto attempting = startAttempt(pcpUDPIntent, 7200);
    greetAsNATPMPRouter();
    ASSERT_TRUE(router_.receive());
    // RFC 6886 section 3.5: NOT_AUTHORIZED, the request's fields echoed.
    router_.reply(testing::natPMPAnswer(1, 2, 101, {0x9c, 0x40, 0x9c, 0x40, 0, 0, 0x1c, 0x20}));
    // A refused NAT-PMP request may have left a mapping: it is deleted, and
    // only the confirmed deletion makes the attempt a plain refusal.
    auto deletion = router_.receive();
    ASSERT_TRUE(deletion);
    EXPECT_EQ(*deletion, (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    router_.reply(testing::natPMPAnswer(1, 0, 102, {0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    auto outcome = awaitOn(peer_.executor(), attempting.value());
    const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, MappingUnavailability{MappingUnavailability::PermissionDenied{}});
    EXPECT_EQ(journal_.records(), std::vector<JournalRecord>{});
    EXPECT_EQ(users(testing::pcpLoopbackContext()), std::nullopt);
}

TEST_F(PCPAdapterTest, RemoveOfANATPMPLeftoverWithLifetimeZeroDeletesItAndFinishesTheRecord) {
    auto context = testing::pcpLoopbackContext();
    auto leftover =
        JournalRecord::intended(UUID::random(), MappingID(77), context.fingerprint,
                                context.domainOf({TransportProtocol::udp, 40000, AddressFamily::ipv4}),
                                {ProviderOwnership::NATPMP{}}, 40000, 0, context.generation, JournalDate::now());
    awaitOn(peer_.executor(), journal_.journal->begin(leftover));
    auto removing = runtime::spawn(peer_.executor(), adapter_.remove(leftover, context, journal_.journal));
    greetAsNATPMPRouter();
    auto deletion = router_.receive();
    ASSERT_TRUE(deletion);
    EXPECT_EQ(*deletion, (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    router_.reply(testing::natPMPAnswer(1, 0, 101, {0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(awaitOn(peer_.executor(), removing.value()), RemovalOutcome::removed());
    EXPECT_EQ(journal_.records(), std::vector<JournalRecord>{});
}

// A router that never answers the request, on a virtual clock that the test
// moves to each of the client's retransmissions.
class PCPAdapterSilentRouterTest : public ::testing::Test {
protected:
    testing::ScriptedRouter router_;
    testing::PeerThread peer_;
    runtime::VirtualClock clock_;
    std::shared_ptr<PCPClientPool> pool_ =
        std::make_shared<PCPClientPool>(PCPClientPool::Environment{peer_.executor(), clock_.clock()},
                                        PCPClientPool::liveConfiguration(), router_.port());
    PCPAdapter adapter_{pool_};
    testing::PCPTestJournal journal_;
};

TEST_F(PCPAdapterSilentRouterTest, SilenceIsUncertainWithACleanupPendingRecordBoundedBeyondAnyGrant) {
    auto context = testing::pcpLoopbackContext();
    auto attempting = runtime::spawn(peer_.executor(), adapter_.attempt(pcpUDPIntent, 7200, context, journal_.journal));
    pcpGreetAsNATPMPRouter(router_);
    testing::pcpAdvanceUntilEnded(clock_, attempting);
    auto outcome = awaitOn(peer_.executor(), attempting.value());
    const auto* uncertain = std::get_if<AttemptOutcome::Uncertain>(&outcome.value);
    ASSERT_NE(uncertain, nullptr);
    EXPECT_EQ(uncertain->domain, context.domainOf(MappingKey::of(pcpUDPIntent)));
    auto records = journal_.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(records[0].granted, std::nullopt);
    // Never granted, so no grant bounds it.
    EXPECT_EQ(records[0].expiryBound, records[0].updatedAt.advanced(pcpUngrantedBound));
}

/// How the router answers the request once the journal has started to fail.
enum class PCPLateAnswer { grant, notAuthorized, silence };

struct PCPLateJournalCase {
    const char* label;
    PCPLateAnswer answer;
};

class PCPAdapterLateJournalTest : public PCPAdapterSilentRouterTest,
                                  public ::testing::WithParamInterface<PCPLateJournalCase> {};

// Once the router was asked, a journal that fails changes no outcome: the
// record stays intended, as last written, for the reconciliation to find.
TEST_P(PCPAdapterLateJournalTest, AJournalFailingAfterTheRequestKeepsTheRecordIntended) {
    const auto& c = GetParam();
    auto context = testing::pcpLoopbackContext();
    auto attempting = runtime::spawn(peer_.executor(), adapter_.attempt(pcpUDPIntent, 7200, context, journal_.journal));
    pcpGreetAsNATPMPRouter(router_);
    ASSERT_TRUE(router_.receive());
    journal_.store->failSaves(true);
    switch (c.answer) {
    case PCPLateAnswer::grant:
        router_.reply(testing::natPMPAnswer(1, 0, 101, {0x9c, 0x40, 0x9c, 0x40, 0, 0, 0x0e, 0x10}));
        break;
    case PCPLateAnswer::notAuthorized:
        router_.reply(testing::natPMPAnswer(1, 2, 101, {0x9c, 0x40, 0x9c, 0x40, 0, 0, 0x1c, 0x20}));
        ASSERT_TRUE(router_.receive());
        router_.reply(testing::natPMPAnswer(1, 0, 102, {0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
        break;
    case PCPLateAnswer::silence: testing::pcpAdvanceUntilEnded(clock_, attempting); break;
    }
    auto outcome = awaitOn(peer_.executor(), attempting.value());
    auto records = journal_.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::intended);
    EXPECT_EQ(records[0].granted, std::nullopt);
    switch (c.answer) {
    case PCPLateAnswer::grant: {
        // Installed all the same: the router holds it, and so does the held mapping.
        const auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
        ASSERT_NE(installed, nullptr);
        EXPECT_EQ(installed->held->lease().externalPort, 40000);
        journal_.store->failSaves(false);
        auto releasing = runtime::spawn(peer_.executor(), installed->held->release(journal_.journal));
        ASSERT_TRUE(router_.receive());
        router_.reply(testing::natPMPAnswer(1, 0, 102, {0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(awaitOn(peer_.executor(), releasing.value()), RemovalOutcome::removed());
        break;
    }
    case PCPLateAnswer::notAuthorized: {
        // The deletion was confirmed: nothing remains at the router.
        const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->reason, MappingUnavailability{MappingUnavailability::PermissionDenied{}});
        break;
    }
    case PCPLateAnswer::silence: {
        const auto* uncertain = std::get_if<AttemptOutcome::Uncertain>(&outcome.value);
        ASSERT_NE(uncertain, nullptr);
        EXPECT_EQ(uncertain->domain, context.domainOf(MappingKey::of(pcpUDPIntent)));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PCPAdapterLateJournalTest,
    ::testing::Values(PCPLateJournalCase{"AGrantIsInstalledAllTheSame", PCPLateAnswer::grant},
                      PCPLateJournalCase{"AConfirmedRefusalIsRefused", PCPLateAnswer::notAuthorized},
                      PCPLateJournalCase{"ARouterThatVanishesIsUncertain", PCPLateAnswer::silence}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PCPAdapterSilentRouterTest, ACancelledAttemptDeletesItsRequestAndStillTellsTheTruth) {
    auto attempting = runtime::spawn(
        peer_.executor(), adapter_.attempt(pcpUDPIntent, 7200, testing::pcpLoopbackContext(), journal_.journal));
    pcpGreetAsNATPMPRouter(router_);
    ASSERT_TRUE(router_.receive());
    attempting.cancel();
    // The deletion of the unanswered request follows the cancellation.
    auto deletion = router_.receive();
    ASSERT_TRUE(deletion);
    EXPECT_EQ(*deletion, (Bytes{0, 1, 0, 0, 0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    router_.reply(testing::natPMPAnswer(1, 0, 101, {0x9c, 0x40, 0, 0, 0, 0, 0, 0}));
    auto outcome = awaitOn(peer_.executor(), attempting.value());
    const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, pcpAdapterTestFailed("cancelled"));
    EXPECT_EQ(journal_.records(), std::vector<JournalRecord>{});
}

TEST_F(PCPAdapterSilentRouterTest, RemoveOfALeftoverTheRouterNeverConfirmsKeepsItBoundedBeyondAnyGrant) {
    auto context = testing::pcpLoopbackContext();
    auto leftover = JournalRecord::intended(UUID::random(), MappingID(77), context.fingerprint,
                                            context.domainOf(MappingKey::of(pcpUDPIntent)),
                                            ProviderOwnership::pcp(PCPVersion::v2, PCPNonce::random()), 40000, 1800,
                                            context.generation, JournalDate::fromUnixSeconds(1'790'000'000));
    awaitOn(peer_.executor(), journal_.journal->begin(leftover));
    auto removing = runtime::spawn(peer_.executor(), adapter_.remove(leftover, context, journal_.journal));
    pcpGreetAsNATPMPRouter(router_);
    testing::pcpAdvanceUntilEnded(clock_, removing);
    EXPECT_EQ(awaitOn(peer_.executor(), removing.value()), RemovalOutcome::unconfirmed());
    auto records = journal_.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(records[0].expiryBound, leftover.updatedAt.advanced(pcpUngrantedBound));
}

}  // namespace
}  // namespace vantely
