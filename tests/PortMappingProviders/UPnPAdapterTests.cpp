/*
 * Runs a UPnPAdapter against a scripted gateway and checks three things after each step: the
 * outcome returned, the journal records left behind, and the provider kind, which shows whether a
 * gateway is still cached. An attempt passes from the adapter's search to the mapper's script,
 * whose callback receives the last record tried and decides the result. The journal is written
 * around those router calls, so tests that make numbered saves fail can show which record
 * survives. Scripts and standing answers are set before the call that uses them, except where a
 * test answers a pending call by hand in order to cancel in between.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PortMappingProviders/UPnPAdapter.hpp"
#include "PortMappingProviders/UPnPProviderTimings.hpp"
#include "tests/PortMappingProviders/UPnPTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

// Grants exactly what the record asked for: the granted lease is the requested one, the
// verification instant is left at its default, and the router reports 198.51.100.7. It takes the
// record as its argument so that it can serve directly as the callback of a map script.
UPnPMappingResult upnpMappedAs(const UPnPMappingRecord& record) {
    UPnPMappingResult result;
    result.kind = UPnPMappingResult::Kind::mapped;
    result.mapping = UPnPMapping{record, record.requestedLease, {}, reportOf("198.51.100.7")};
    return result;
}

UPnPMappingResult upnpFailedAs(UPnPMappingFailure failure) {
    UPnPMappingResult result;
    result.kind = UPnPMappingResult::Kind::failed;
    result.failure = std::move(failure);
    return result;
}

// Sets the kind alone and leaves the details at their defaults. Kinds whose translation depends on
// a detail go through upnpFault or upnpUnreachable, which fill it in.
UPnPMappingFailure upnpFailureOf(UPnPMappingFailure::Kind kind) {
    UPnPMappingFailure failure;
    failure.kind = kind;
    return failure;
}

// An absent code is a case of its own: 501 must end up in the text as "UPnP fault 501", while
// nullopt must give "UPnP fault without a code".
UPnPMappingFailure upnpFault(std::optional<std::int64_t> code) {
    UPnPMappingFailure failure = upnpFailureOf(UPnPMappingFailure::Kind::routerFault);
    failure.fault.rawCode = code;
    return failure;
}

// The channel reason matters beyond the refusal itself, because it decides whether the adapter
// drops its cached mapper: connectionFailed and timedOut do, wrongLink does not.
UPnPMappingFailure upnpUnreachable(HTTPChannelReason::Kind reason) {
    UPnPMappingFailure failure = upnpFailureOf(UPnPMappingFailure::Kind::unreachable);
    failure.control = channelFailure(reason);
    return failure;
}

// The text is compared word for word with the adapter's own message, so rewording a message there
// means changing the rows here.
MappingUnavailability upnpReason(std::string text) { return {MappingUnavailability::Failed{std::move(text)}}; }

// Gives each test a fresh adapter with its own search counter, on top of the scripted gateway and
// journal of the base class.
class UPnPAdapterTest : public UPnPProviderTest {
protected:
    // Each search finds gateway_ unless a test replaces this standing answer. The body runs after
    // the member initialisers, so adapter_ already exists here, but the answer is in place before
    // a test makes its first attempt.
    UPnPAdapterTest() { gateways_.answerRestWith(std::optional<UPnPMapperFunctions>(gateway_.functions())); }

    // The search callback captures the fixture by pointer, so the adapter must not search once the
    // fixture is gone.
    std::shared_ptr<UPnPAdapter> makeAdapter() {
        return std::make_shared<UPnPAdapter>(
            UPnPProviderTimings::verification, UPnPProviderTimings::rediscoveryInterval,
            [this]() -> runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> {
                // Counted before the wait, so a search that has started but has no answer yet is
                // included.
                ++searches_;
                auto found = co_await gateways_.next();
                co_return found;
            },
            environment());
    }

    // Blocks until the attempt has finished, so it suits tests whose answers are already scripted.
    // A test that has to act in the middle of an attempt spawns it instead.
    AttemptOutcome attempt(MappingIntent intent = tcpIntent(), std::uint32_t lifetime = 1800,
                           ProviderContext context = homeContext()) {
        return await(adapter_->attempt(intent, lifetime, std::move(context), journal_));
    }

    // Gives nullopt for an installed or uncertain outcome, so comparing the result with an
    // expected reason also fails when the attempt was not refused at all.
    std::optional<MappingUnavailability> refusal(const AttemptOutcome& outcome) {
        const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value);
        if (!refused) return std::nullopt;
        return refused->reason;
    }

    int searches_ = 0;
    ScriptedAnswers<std::optional<UPnPMapperFunctions>> gateways_;
    // Declared last because makeAdapter captures this and its callback uses searches_ and
    // gateways_. Members are built in declaration order and destroyed in reverse, so both exist
    // for as long as this pointer does.
    std::shared_ptr<UPnPAdapter> adapter_ = makeAdapter();
};

// Each row spoils one input and keeps the others usable, so its refusal points to that input. The
// IPv6 cases are Unsupported, while a zero lifetime or a zero port is a failure with a text.
TEST_F(UPnPAdapterTest, RefusesBeforeSearchingWhatUPnPCannotMap) {
    ProviderContext ipv6Client = homeContext();
    ipv6Client.clientAddress = parsedAddress("2001:db8::20");
    MappingIntent ipv6Intent = tcpIntent();
    ipv6Intent.family = AddressFamily::ipv6;
    struct Row {
        std::string label;
        MappingIntent intent;
        std::uint32_t lifetime;
        ProviderContext context;
        MappingUnavailability reason;
    };
    const std::vector<Row> rows = {
        {"an IPv6 intent", ipv6Intent, 1800, homeContext(), {MappingUnavailability::Unsupported{}}},
        {"an IPv6 client address", tcpIntent(), 1800, ipv6Client, {MappingUnavailability::Unsupported{}}},
        {"a lifetime of 0", tcpIntent(), 0, homeContext(), upnpReason("UPnP needs a finite lease")},
        {"an internal port of 0", tcpIntent(0), 1800, homeContext(), upnpReason("invalid mapping")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(refusal(attempt(row.intent, row.lifetime, row.context)), row.reason);
    }
    // The four rows share one adapter and one counter, so a search made by one of them would show
    // here.
    EXPECT_EQ(searches_, 0);
    EXPECT_TRUE(journalRecords().empty());
    // Without a search there is no gateway, and so no service type for the kind to name.
    EXPECT_EQ(adapter_->kind(), (ProviderKind{ProviderKind::UPnP{""}}));
}

// The first attempt fills the cache, so the second has a mapper at hand and needs no search. The
// script holds a single map, for 40000, so the zero lifetime has to be turned down before the
// mapper is asked to map again.
TEST_F(UPnPAdapterTest, ALifetimeOf0IsRefusedEvenWithACachedGateway) {
    gateway_.maps.script({{{40000}, upnpMappedAs}});
    ASSERT_TRUE(std::holds_alternative<AttemptOutcome::Installed>(attempt().value));
    EXPECT_EQ(refusal(attempt(tcpIntent(40001), 0)), upnpReason("UPnP needs a finite lease"));
}

TEST_F(UPnPAdapterTest, NoGatewayIsUnsupported) {
    // The std::in_place form makes an outer optional that holds an empty inner one, meaning
    // "answer each search with no gateway". A plain nullopt would set the outer optional empty and
    // leave searches without a standing answer.
    gateways_.answerRestWith(std::optional<std::optional<UPnPMapperFunctions>>(std::in_place));
    EXPECT_EQ(refusal(attempt()), (MappingUnavailability{MappingUnavailability::Unsupported{}}));
    EXPECT_EQ(refusal(attempt()), (MappingUnavailability{MappingUnavailability::Unsupported{}}));
    // The test does not advance the clock between the attempts, so the second one falls within the
    // rediscovery interval and is refused from the earlier result.
    EXPECT_EQ(searches_, 1) << "the second attempt backs off";
}

// The mapper tries external port 40000 and then 51234, and upnpMappedAs accepts the last. The four
// saves are therefore begin 40000, finish 40000, begin 51234 and update 51234 to installed.
// Finishing the first record before beginning the second is what leaves a single record at the
// end.
TEST_F(UPnPAdapterTest, InstallsTheSecondCandidateAfterFinishingTheFirstsRecord) {
    gateway_.maps.script({{{40000, 51234}, upnpMappedAs}});
    const auto outcome = attempt();
    const auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
    ASSERT_TRUE(installed);
    EXPECT_EQ(saves_->tried.load(), 4) << "begin, finish, begin, update";
    const auto records = journalRecords();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.state, JournalRecord::State::installed);
    EXPECT_EQ(record.granted, (JournalRecord::Granted{51234, 1800}));
    EXPECT_EQ(record.requestedExternalPort, 51234);
    EXPECT_EQ(record.requestedLifetime, 1800u);
    // The mapping ID stays 40000 although the external port moved to 51234: it names what was
    // asked for, not the port the router gave.
    EXPECT_EQ(record.mapping, MappingID(40000));
    EXPECT_EQ(record.domain, homeDomain());
    EXPECT_EQ(record.fingerprint, homeFingerprint);
    EXPECT_EQ(record.generation, NetworkGeneration(1));
    EXPECT_EQ(record.createdAt, journalStart());
    const auto* ownership = std::get_if<ProviderOwnership::UPnPPortMapping>(&record.ownership.value);
    ASSERT_TRUE(ownership);
    // A later removal compares this identity with the gateway it finds, so the UDN, control URL
    // and service type must be stored as the gateway reported them.
    EXPECT_EQ(ownership->device, (UPnPDeviceIdentity{"uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn",
                                                     "urn:schemas-upnp-org:service:WANIPConnection:2"}));
    EXPECT_EQ(ownership->externalPort, 51234);
    // The marker has to be readable again from the journal, because a leftover whose marker does
    // not parse is never sent to the router for deletion.
    EXPECT_TRUE(UPnPMappingMarker::parse(ownership->marker));
    // The shared operation ID ties the held mapping to its journal record.
    EXPECT_EQ(installed->held->operation(), record.operation);
    const auto lease = installed->held->lease();
    EXPECT_EQ(lease.provider, (ProviderKind{ProviderKind::UPnP{"urn:schemas-upnp-org:service:WANIPConnection:2"}}));
    EXPECT_EQ(lease.externalPort, 51234);
    EXPECT_EQ(lease.externalAddress, parsedAddress("198.51.100.7"));
    EXPECT_EQ(lease.grantedLifetime, 1800u);
    // The first entry belongs to the mapper that the search returned, the second to the copy made
    // for this attempt. Both are 1800 here because the request happens to equal the first mapper's
    // lease; the next test tells them apart.
    EXPECT_EQ(gateway_.leases(), (std::vector<std::uint32_t>{1800, 1800})) << "the cached mapper and its copy";
    EXPECT_EQ(adapter_->kind(), lease.provider);
    EXPECT_EQ(adapter_->routerProduct(), (RouterProduct{"Example", "Gateway 1", "1.0"}));
}

// With a request of 600 the leases read 1800 and then 600: the cached mapper keeps its own lease
// and only the copy takes the requested one. The journal must carry 600 too, since it records what
// was asked.
TEST_F(UPnPAdapterTest, TheCopyAsksForTheRequestedLifetime) {
    gateway_.maps.script({{{40000}, upnpMappedAs}});
    ASSERT_TRUE(std::holds_alternative<AttemptOutcome::Installed>(attempt(tcpIntent(), 600).value));
    EXPECT_EQ(gateway_.leases(), (std::vector<std::uint32_t>{1800, 600}));
    EXPECT_EQ(journalRecords().at(0).requestedLifetime, 600u);
}

struct UPnPRefusalRow {
    // Used as the test's name, so it must be unique within the suite and made of letters, digits
    // or underscores.
    std::string label;
    UPnPMappingFailure failure;
    MappingUnavailability reason;
    /// The cached mapper is forgotten (the router could not be reached).
    bool forgets;
};

// GoogleTest finds this overload by argument lookup and prints the label instead of the raw bytes
// of the row.
void PrintTo(const UPnPRefusalRow& row, std::ostream* out) { *out << row.label; }

class UPnPAdapterRefusalTest : public UPnPAdapterTest, public ::testing::WithParamInterface<UPnPRefusalRow> {};

// A single candidate, 40000, is journaled and then fails with the row's failure. These are
// failures after which the router holds nothing to clean up, so the record must be gone as well as
// the reason translated.
TEST_P(UPnPAdapterRefusalTest, TranslatesTheMappersFailureAndFinishesTheRecord) {
    const auto& row = GetParam();
    gateway_.maps.script({{{40000}, [&](const UPnPMappingRecord&) { return upnpFailedAs(row.failure); }}});
    EXPECT_EQ(refusal(attempt()), row.reason);
    EXPECT_TRUE(journalRecords().empty());
    // The kind is the visible sign of the cache: it names the service type while a mapper is kept
    // and loses it once the mapper is forgotten.
    EXPECT_EQ(adapter_->kind(),
              (ProviderKind{ProviderKind::UPnP{row.forgets ? "" : "urn:schemas-upnp-org:service:WANIPConnection:2"}}));
}

using UF = UPnPMappingFailure::Kind;
using HK = HTTPChannelReason::Kind;

// Several failures share a reason: conflict and taken both become Conflict, while
// statusUnavailable and notConnected both become Unsupported. The last three rows differ in the
// cache alone: each is Unsupported, but a failed connection or a timeout forgets the gateway and a
// wrong link keeps it.
INSTANTIATE_TEST_SUITE_P(
    Failures, UPnPAdapterRefusalTest,
    ::testing::Values(
        UPnPRefusalRow{
            "StatusUnavailable", upnpFailureOf(UF::statusUnavailable), {MappingUnavailability::Unsupported{}}, false},
        UPnPRefusalRow{"CheckFailed", upnpFailureOf(UF::checkFailed), upnpReason("UPnP read-back failed"), false},
        UPnPRefusalRow{"NotConnected", upnpFailureOf(UF::notConnected), {MappingUnavailability::Unsupported{}}, false},
        UPnPRefusalRow{"Conflict", upnpFailureOf(UF::conflict), {MappingUnavailability::Conflict{}}, false},
        UPnPRefusalRow{"Taken", upnpFailureOf(UF::taken), {MappingUnavailability::Conflict{}}, false},
        UPnPRefusalRow{"PermissionDenied",
                       upnpFailureOf(UF::permissionDenied),
                       {MappingUnavailability::PermissionDenied{}},
                       false},
        UPnPRefusalRow{"Fault501", upnpFault(501), upnpReason("UPnP fault 501"), false},
        UPnPRefusalRow{"FaultWithoutACode", upnpFault(std::nullopt), upnpReason("UPnP fault without a code"), false},
        UPnPRefusalRow{"InvalidRequest", upnpFailureOf(UF::invalidRequest), upnpReason("UPnP request refused locally"),
                       false},
        UPnPRefusalRow{"Unanswered", upnpFailureOf(UF::unanswered), upnpReason("UPnP router did not answer"), false},
        UPnPRefusalRow{"UnacceptableGrant", upnpFailureOf(UF::unacceptableGrant),
                       upnpReason("UPnP router granted a permanent or disabled entry"), false},
        UPnPRefusalRow{"OnlyPermanentLeases",
                       upnpFailureOf(UF::onlyPermanentLeases),
                       {MappingUnavailability::OnlyPermanentLeases{}},
                       false},
        UPnPRefusalRow{"NotInstalled", upnpFailureOf(UF::notInstalled),
                       upnpReason("UPnP router accepted but installed nothing"), false},
        UPnPRefusalRow{"WrongRouter", upnpFailureOf(UF::wrongRouter), upnpReason("UPnP record names another router"),
                       false},
        UPnPRefusalRow{"ConnectionFailedForgetsTheGateway",
                       upnpUnreachable(HK::connectionFailed),
                       {MappingUnavailability::Unsupported{}},
                       true},
        UPnPRefusalRow{
            "TimedOutForgetsTheGateway", upnpUnreachable(HK::timedOut), {MappingUnavailability::Unsupported{}}, true},
        UPnPRefusalRow{"AWrongLinkKeepsTheGateway",
                       upnpUnreachable(HK::wrongLink),
                       {MappingUnavailability::Unsupported{}},
                       false}),
    [](const auto& info) { return info.param.label; });

// Save numbers depend on the candidates. With one candidate, save 1 begins its record and save 2
// finishes or updates it. With two, save 2 finishes the first candidate's record.
struct UPnPJournalFailureRow {
    std::string label;
    std::vector<std::uint16_t> candidates;
    /// Absent: the mapper installs the last candidate.
    std::optional<UPnPMappingFailure> failure;
    /// The saves that fail, counted from 1.
    std::vector<int> failingSaves;
    // True expects an Uncertain outcome, false a refusal with "journal unavailable". In the rows
    // below it is true exactly when a record is left.
    bool uncertain;
    /// The states of the records left.
    std::vector<JournalRecord::State> left;
};

void PrintTo(const UPnPJournalFailureRow& row, std::ostream* out) { *out << row.label; }

class UPnPAdapterJournalTest : public UPnPAdapterTest, public ::testing::WithParamInterface<UPnPJournalFailureRow> {};

// Checks that a failed save never hides a possible router entry: if a record could not be finished
// or updated, it stays in its earlier state and the outcome tells the caller that the result is
// open.
TEST_P(UPnPAdapterJournalTest, LeavesTheRecordsOfWhatTheRouterMayHold) {
    const auto& row = GetParam();
    // Set before the attempt, so that the attempt's own begin counts as save 1.
    saves_->failing.withLock([&](std::vector<int>& failing) { failing = row.failingSaves; });
    gateway_.maps.script({{row.candidates, [&](const UPnPMappingRecord& last) {
                               return row.failure ? upnpFailedAs(*row.failure) : upnpMappedAs(last);
                           }}});
    const auto outcome = attempt();
    if (row.uncertain) {
        const auto* uncertain = std::get_if<AttemptOutcome::Uncertain>(&outcome.value);
        ASSERT_TRUE(uncertain);
        EXPECT_EQ(uncertain->domain, homeDomain());
    } else {
        EXPECT_EQ(refusal(outcome), upnpReason("journal unavailable"));
    }
    std::vector<JournalRecord::State> left;
    for (const auto& record : journalRecords()) left.push_back(record.state);
    EXPECT_EQ(left, row.left);
}

// In the first row save 1 fails, so nothing was stored and a plain refusal is enough. In the
// others save 2 fails: at finishing 40000 before 51234 is tried, at marking 40000 installed after
// the router accepted it, and at finishing 40000 after the connection failed. Each time the record
// begun by save 1 remains as intended.
INSTANTIATE_TEST_SUITE_P(Journal, UPnPAdapterJournalTest,
                         ::testing::Values(
                             UPnPJournalFailureRow{
                                 "BeginRefusedSendsNothing", {40000}, upnpFailureOf(UF::notJournaled), {1}, false, {}},
                             UPnPJournalFailureRow{"FinishOfTheFirstCandidateFailsAndStrandsIt",
                                                   {40000, 51234},
                                                   upnpFailureOf(UF::notJournaled),
                                                   {2},
                                                   true,
                                                   {JournalRecord::State::intended}},
                             UPnPJournalFailureRow{"UpdateToInstalledFailsAfterTheRouterActed",
                                                   {40000},
                                                   std::nullopt,
                                                   {2},
                                                   true,
                                                   {JournalRecord::State::intended}},
                             UPnPJournalFailureRow{"TheRouterVanishesAndTheFinishFails",
                                                   {40000},
                                                   upnpUnreachable(HK::connectionFailed),
                                                   {2},
                                                   true,
                                                   {JournalRecord::State::intended}}),
                         [](const auto& info) { return info.param.label; });

// Unlike a refusal, which finishes the record, an uncertain result must keep it, since the router
// may have created the entry. The result carries the last record tried, and the journal state
// moves on from intended to show that a request may have taken effect.
TEST_F(UPnPAdapterTest, AnUncertainMapLeavesTheRecordSideEffectUncertain) {
    gateway_.maps.script({{{40000}, [](const UPnPMappingRecord& last) {
                               UPnPMappingResult result;
                               result.kind = UPnPMappingResult::Kind::uncertain;
                               result.record = last;
                               return result;
                           }}});
    const auto outcome = attempt();
    ASSERT_TRUE(std::holds_alternative<AttemptOutcome::Uncertain>(outcome.value));
    const auto records = journalRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::sideEffectUncertain);
}

TEST_F(UPnPAdapterTest, AnAttemptCancelledWhileTheRouterMapsStillJournalsWhatItInstalled) {
    // No map is scripted, so the mapper's call stays pending until the test answers it. The
    // attempt is spawned because await would block on that answer.
    auto attempting =
        runtime::spawn(peer_.executor(), [&] { return adapter_->attempt(tcpIntent(), 1800, homeContext(), journal_); });
    auto map = await(gateway_.maps.pending().next());
    ASSERT_TRUE(map);
    // Cancelled after the request reached the router and before its answer, the point at which
    // giving up would leave an entry that no installed record describes.
    attempting.cancel();
    // The answer arrives in a task that is already cancelled, and the adapter must still take it
    // and save the installed state.
    map->resume(ScriptedGateway::Map{{40000}, upnpMappedAs});
    const auto outcome = awaitOn(peer_.executor(), attempting.value());
    EXPECT_TRUE(std::holds_alternative<AttemptOutcome::Installed>(outcome.value));
    const auto records = journalRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, JournalRecord::State::installed);
}

// Default-built ownerships are enough, because the answer turns on the kind of ownership and not
// on its contents. A UPnP pinhole is refused although it is also UPnP.
TEST_F(UPnPAdapterTest, OwnsExactlyUPnPPortMappings) {
    EXPECT_TRUE(adapter_->owns({ProviderOwnership::UPnPPortMapping{}}));
    EXPECT_FALSE(adapter_->owns({ProviderOwnership::UPnPPinhole{}}));
    EXPECT_FALSE(adapter_->owns({ProviderOwnership::NATPMP{}}));
    EXPECT_FALSE(adapter_->owns({ProviderOwnership::SystemDNSSD{}}));
}

// Builds a record such as an earlier attempt could leave behind. The external port 45000 differs
// from the mapping's 40000, so mixing up the two would show in the deletion sent to the router.
JournalRecord upnpLeftover(std::string udn, std::string controlURL, std::string serviceType,
                           std::string marker = "00c0ffee00c0ffee") {
    JournalRecord record = JournalRecord::intended(
        operationNumbered(0x0B000001), MappingID(40000), homeFingerprint, homeDomain(),
        ProviderOwnership{ProviderOwnership::UPnPPortMapping{
            {std::move(udn), std::move(controlURL), std::move(serviceType)}, 45000, std::move(marker)}},
        45000, 1800, NetworkGeneration(1), JournalDate{700'000'000});
    // The state the record keeps when the removal does not ask the router, which the test compares
    // against.
    record.state = JournalRecord::State::sideEffectUncertain;
    return record;
}

// Must equal the service type of the scripted gateway: the matching rows rely on it, and so does
// the kind expected after a removal.
const std::string upnpServiceURN = "urn:schemas-upnp-org:service:WANIPConnection:2";

struct UPnPRemovalRow {
    std::string label;
    JournalRecord record;
    /// Absent: the router is not asked.
    std::optional<UPnPDeletion::Kind> deletion;
    RemovalOutcome outcome;
    /// The record stays, cleanupPending when the router was asked.
    bool stays;
    // Set when the deletion fails because the router cannot be reached; the adapter then drops its
    // cached gateway, as it does for a failed attempt.
    bool forgets = false;
};

void PrintTo(const UPnPRemovalRow& row, std::ostream* out) { *out << row.label; }

class UPnPAdapterRemovalTest : public UPnPAdapterTest, public ::testing::WithParamInterface<UPnPRemovalRow> {};

// The adapter must find a gateway, compare it with the one the record names, and only on a match
// ask for the deletion. The row says which of these steps is the last one reached.
TEST_P(UPnPAdapterRemovalTest, RemovesALeftoverThroughTheGatewayItNames) {
    const auto& row = GetParam();
    // The record has to be in the journal first, because the removal finishes it or changes its
    // state.
    await(journal_->begin(row.record));
    if (row.deletion) {
        UPnPDeletion deletion;
        deletion.kind = *row.deletion;
        // A deletion that did not happen needs a cause. A failed connection is chosen because it
        // should also make the adapter forget the gateway.
        if (deletion.kind == UPnPDeletion::Kind::notDeleted) {
            deletion.failure.kind = UPnPDeletionFailure::Kind::unreachable;
            deletion.failure.control = channelFailure(HK::connectionFailed);
        }
        gateway_.deletions.script({deletion});
    }
    EXPECT_EQ(await(adapter_->remove(row.record, homeContext(), journal_)), row.outcome);
    const auto removed = gateway_.removed();
    if (row.deletion) {
        ASSERT_EQ(removed.size(), 1u);
        // The expected gateway is the one found now, not the one stored. In the row with control
        // port 49000 the request still goes to homeGateway(), while the external port 45000 comes
        // from the record.
        EXPECT_EQ(removed[0], (UPnPMappingRecord{homeGateway(), 45000, TransportProtocol::tcp,
                                                 parsedAddress("192.168.1.20"), 40000, upnpTestMarker(), 1800}));
    } else {
        EXPECT_TRUE(removed.empty());
    }
    const auto records = journalRecords();
    if (!row.stays) {
        EXPECT_TRUE(records.empty());
    } else {
        ASSERT_EQ(records.size(), 1u);
        // Asking without confirmation moves the record to cleanupPending. If the gateway did not
        // match or the marker did not parse, the router was never asked and the record keeps its
        // state.
        EXPECT_EQ(records[0].state, row.deletion ? JournalRecord::State::cleanupPending : row.record.state);
        EXPECT_EQ(records[0].expiryBound, std::nullopt);
    }
    EXPECT_EQ(adapter_->kind(), (ProviderKind{ProviderKind::UPnP{row.forgets ? "" : upnpServiceURN}}));
}

// The control port is ignored in matching, so 49000 against 5000 still matches, but another UDN,
// service type or control path does not. An entry held by another client counts as removed, since
// ours is no longer there. A mismatch is unconfirmed instead, because the named router was not
// asked.
INSTANTIATE_TEST_SUITE_P(
    Leftovers, UPnPAdapterRemovalTest,
    ::testing::Values(
        UPnPRemovalRow{"Deleted",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn", upnpServiceURN),
                       UPnPDeletion::Kind::deleted, RemovalOutcome::removed(), false},
        UPnPRemovalRow{"ControlPortChangedStillMatches",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:49000/ctl/IPConn", upnpServiceURN),
                       UPnPDeletion::Kind::deleted, RemovalOutcome::removed(), false},
        UPnPRemovalRow{"AlreadyAbsent",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn", upnpServiceURN),
                       UPnPDeletion::Kind::alreadyAbsent, RemovalOutcome::removed(), false},
        UPnPRemovalRow{"HeldByAnotherClient",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn", upnpServiceURN),
                       UPnPDeletion::Kind::notOwned, RemovalOutcome::removed(), false},
        UPnPRemovalRow{"RouterUnreachable",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn", upnpServiceURN),
                       UPnPDeletion::Kind::notDeleted, RemovalOutcome::unconfirmed(), true, true},
        UPnPRemovalRow{"AnotherUDN",
                       upnpLeftover("uuid:other-gateway", "http://192.168.1.1:5000/ctl/IPConn", upnpServiceURN),
                       std::nullopt, RemovalOutcome::unconfirmed(), true},
        UPnPRemovalRow{"AnotherServiceType",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn",
                                    "urn:schemas-upnp-org:service:WANPPPConnection:1"),
                       std::nullopt, RemovalOutcome::unconfirmed(), true},
        UPnPRemovalRow{"AnotherControlPath",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:5000/ctl/Other", upnpServiceURN),
                       std::nullopt, RemovalOutcome::unconfirmed(), true},
        UPnPRemovalRow{"AnInvalidMarker",
                       upnpLeftover("uuid:home-gateway", "http://192.168.1.1:5000/ctl/IPConn", upnpServiceURN, "BAD"),
                       std::nullopt, RemovalOutcome::unconfirmed(), true}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace vantely::testing
