/*
 * Exercises a connectivity catalog that folds the reports of several listeners into one snapshot
 * of mapping, relay, provider and connection state. Tests register a listener, report its routing,
 * relay and peers, perhaps remove it, and then compare the snapshot with worked values.
 * Registration has to come first, because reports for an unknown listener change nothing but the
 * revision. Table-driven suites cover which status wins when listeners disagree, and which cleanup
 * and relay-failure flags outlive a removed record. The closing tests read revision streams on a
 * test loop, first one step at a time and then with reporter threads and observers running
 * together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ConnectivityCatalogTesting.hpp"

namespace vantely::testing {
namespace {

using runtime::testing::TestLoop;
using Mapping = LinkConnectivitySnapshot::Mapping;
using Relay = LinkConnectivitySnapshot::Relay;
using Provider = LinkConnectivitySnapshot::Provider;

/// Makes the catalog's cleanup flag true the way a listener does: one that
/// asked for mappings and was removed.
void catalogLeaveCleanup(LinkConnectivityCatalog& catalog) {
    // The ID lies well above the small numbers that rows hand to their own listeners, counting
    // from 0, so this short-lived record does not collide with theirs.
    const UUID ended = catalogID(0xEE, 0xE0);
    catalog.registerListener(ended);
    // A removal leaves the flag only if there was something to clean up. A listener removed while
    // still inactive leaves it false, so the mapping status has to be reported before the removal.
    catalog.updateRouting(catalogRouting(CatalogStatus::mapping), ended);
    catalog.remove(ended, false);
}

/// Marks the relay failed while other listeners stay registered: a listener
/// whose relay failed is removed after they registered.
void catalogLeaveRelayFailed(LinkConnectivityCatalog& catalog) {
    const UUID ended = catalogID(0xEF, 0xE0);
    catalog.registerListener(ended);
    // Registration alone puts the relay at connecting. Setting it to inactive shows that the
    // failure comes from the argument of the removal and not from the last presence reported.
    catalog.updateRelay(Relay::inactive, ended);
    // Passing true is what records the relay failure. The registration above clears any earlier
    // failure, so the flag found afterwards was set by this call.
    catalog.remove(ended, true);
}

TEST_F(CatalogFixture, AFreshCatalogShowsNothingRunning) {
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.revision, 0u);
    EXPECT_FALSE(snapshot.isRunning);
    EXPECT_EQ(snapshot.relay, Relay::inactive);
    EXPECT_EQ(snapshot.mapping, Mapping::inactive);
    EXPECT_TRUE(snapshot.providers.empty());
    EXPECT_EQ(snapshot.mappedListeners, 0);
    EXPECT_FALSE(snapshot.upstreamTranslation);
    EXPECT_EQ(snapshot.localConnections + snapshot.directConnections + snapshot.relayConnections +
                  snapshot.otherConnections,
              0);
    EXPECT_EQ(snapshot.directTCPConnections, 0);
    EXPECT_EQ(snapshot.directUDP4Connections, 0);
    EXPECT_EQ(snapshot.directUDP6Connections, 0);
    EXPECT_FALSE(snapshot.cleanupUnconfirmed);
    // The uptime is an optional value, so this comparison also requires that a fresh catalog holds
    // a zero and not an empty optional.
    EXPECT_EQ(snapshot.lastConnectionActivityUptime, 0.0);
    EXPECT_NO_THROW(snapshot.validated());
}

// Registration by itself moves the relay to connecting, with no relay report. That is why rows
// further down expect connecting although their steps never touch the relay.
TEST_F(CatalogFixture, ARegisteredListenerRunsAndConnectsItsRelay) {
    catalog->registerListener(catalogID(1));
    const auto snapshot = catalog->snapshot();
    EXPECT_TRUE(snapshot.isRunning);
    EXPECT_EQ(snapshot.relay, Relay::connecting);
    EXPECT_EQ(snapshot.mapping, Mapping::inactive);
    EXPECT_EQ(snapshot.revision, 1u);
}

// The process value tells one catalog's snapshots from another's: it differs between two catalogs
// living in the same program and stays the same across snapshots of one catalog.
TEST(LinkConnectivityCatalog, EachCatalogIsAProcessOfItsOwn) {
    LinkConnectivityCatalog first;
    LinkConnectivityCatalog second;
    EXPECT_NE(first.snapshot().process, second.snapshot().process);
    EXPECT_EQ(first.snapshot().process, first.snapshot().process);
}

// Builds the catalog without the fixture, so the default clock is used and not the settable one.
// The update is bracketed by two readings of that clock, and the stored uptime must fall between
// them, which checks both the clock and the unit.
TEST(LinkConnectivityCatalog, TheRealUptimeIsTheContinuousClockInSeconds) {
    const auto seconds = [] {
        return std::chrono::duration<double>(runtime::ContinuousClock::now().time_since_epoch()).count();
    };
    LinkConnectivityCatalog catalog;
    catalog.registerListener(catalogID(1));
    const double before = seconds();
    catalog.updatePeer(CatalogConnection::local, catalogID(1, 0xC0), catalogID(1));
    const double after = seconds();
    // A missing uptime turns into -1, which falls below the first reading and fails the lower
    // bound instead of throwing on access.
    const auto uptime = catalog.snapshot().lastConnectionActivityUptime.value_or(-1);
    EXPECT_GE(uptime, before);
    EXPECT_LE(uptime, after);
}

// Four calls name a listener that was never registered. The revision still goes from 0 to 4, while
// relay, running state and activity uptime stay as they were in a fresh catalog.
TEST_F(CatalogFixture, EveryOperationAdvancesTheRevisionEvenWithNothingToDo) {
    const UUID unknown = catalogID(9);
    catalog->updateRelay(Relay::standingBy, unknown);
    catalog->updateRouting(catalogRouting(CatalogStatus::mapping), unknown);
    catalog->updatePeer(CatalogConnection::local, catalogID(1, 0xC0), unknown);
    catalog->remove(unknown, true);
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.revision, 4u);
    EXPECT_EQ(snapshot.relay, Relay::inactive) << "removing no record fails no relay";
    EXPECT_FALSE(snapshot.isRunning);
    EXPECT_EQ(snapshot.lastConnectionActivityUptime, 0.0);
}

// Fills the catalog to its limit with listeners that are all requesting a mapping, then checks
// that one more is turned away without an error.
TEST_F(CatalogFixture, ASeventeenthListenerGetsNoRecord) {
    for (std::uint8_t index = 0; index < LinkConnectivityCatalog::maximumListeners; ++index) {
        catalog->registerListener(catalogID(index));
        catalog->updateRouting(catalogRouting(CatalogStatus::mapping), catalogID(index));
    }
    const UUID seventeenth = catalogID(16);
    catalog->registerListener(seventeenth);
    // Journal busy outranks mapping, so if the extra listener had been given a record the snapshot
    // would show journalBusy. Staying at requesting proves that the report was dropped.
    catalog->updateRouting(catalogRouting(CatalogStatus::journalBusy), seventeenth);
    EXPECT_EQ(catalog->snapshot().mapping, Mapping::requesting);
    // Not even a registered listener is renewed while the catalog is full.
    catalog->registerListener(catalogID(0));
    EXPECT_EQ(catalog->snapshot().mapping, Mapping::requesting);
    // Removing a listener frees its place, so the registration that follows can be admitted again.
    catalog->remove(catalogID(0), false);
    catalog->registerListener(catalogID(0));
    // The loop makes two calls per listener. The five others are two for the seventeenth, the
    // repeated registration, the removal and the last registration. With 16 listeners that is 32 +
    // 5 = 37, so refused calls advance the revision too.
    EXPECT_EQ(catalog->snapshot().revision, 2u * LinkConnectivityCatalog::maximumListeners + 5u);
}

// The mapping: one listener for each status of a row, in that order.

struct CatalogMappingCase {
    // Also used as the suffix of the generated test name, so it must be unique within the suite
    // and hold only letters, digits and underscores.
    const char* name;
    std::vector<CatalogStatus> statuses;
    // When true, an earlier listener has already left the cleanup flag behind before the listeners
    // of the row register.
    bool cleanup;
    Mapping mapping;
    // Kept apart from the mapping because the two can differ. Installed candidates hide an older
    // cleanup in the mapping while this stays true, and a cleanupPending status that loses to
    // journalBusy leaves it false.
    bool cleanupUnconfirmed;

    // GoogleTest finds this function through the argument's type and prints the row name in a
    // failure, where it would otherwise dump the bytes of the struct.
    friend void PrintTo(const CatalogMappingCase& row, std::ostream* out) { *out << row.name; }
};

class CatalogMappingPrecedence : public CatalogFixture, public ::testing::WithParamInterface<CatalogMappingCase> {};

TEST_P(CatalogMappingPrecedence, TheFirstMatchingStatusDecides) {
    const auto& row = GetParam();
    // The flag outlives later registrations, so it can be set up first. The ended listener's
    // record is gone by then and adds no status of its own to the row.
    if (row.cleanup) catalogLeaveCleanup(*catalog);
    std::uint8_t index = 0;
    for (CatalogStatus status : row.statuses) {
        // Numbers the listeners 0, 1, 2 in row order, so each status belongs to a separate record
        // and the snapshot has to choose between them.
        const UUID listener = catalogID(index++);
        catalog->registerListener(listener);
        catalog->updateRouting(catalogRouting(status), listener);
    }
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.mapping, row.mapping);
    EXPECT_EQ(snapshot.cleanupUnconfirmed, row.cleanupUnconfirmed);
}

using S = CatalogStatus;
// Taken together the rows rank the statuses: local network access, journal corrupt, journal
// unavailable, journal busy, cleanup pending, service unavailable, candidates, mapping,
// unavailable, and last inactive or stopped. In rows with several statuses the winner is listed
// last, so a catalog that merely kept the first listener's status would fail. The cleanup flag
// shows in the mapping over inactive, but not over candidates.
INSTANTIATE_TEST_SUITE_P(
    Rows, CatalogMappingPrecedence,
    ::testing::Values(
        CatalogMappingCase{"no_listener", {}, false, Mapping::inactive, false},
        CatalogMappingCase{"no_listener_after_cleanup", {}, true, Mapping::cleanupPending, true},
        CatalogMappingCase{"inactive", {S::inactive}, false, Mapping::inactive, false},
        CatalogMappingCase{"inactive_after_cleanup", {S::inactive}, true, Mapping::cleanupPending, true},
        CatalogMappingCase{"stopped_from_inactive", {S::stopped}, false, Mapping::inactive, false},
        CatalogMappingCase{"mapping", {S::mapping}, false, Mapping::requesting, false},
        CatalogMappingCase{"candidates", {S::candidatesAvailable}, false, Mapping::installed, false},
        CatalogMappingCase{"candidates_after_cleanup", {S::candidatesAvailable}, true, Mapping::installed, true},
        CatalogMappingCase{"unavailable", {S::unavailable}, false, Mapping::unavailable, false},
        CatalogMappingCase{"cleanup_pending", {S::cleanupPending}, false, Mapping::cleanupPending, true},
        CatalogMappingCase{"service_unavailable", {S::serviceUnavailable}, false, Mapping::serviceUnavailable,
                           false},
        CatalogMappingCase{"local_network_access", {S::localNetworkAccessRequired}, false,
                           Mapping::localNetworkAccessRequired, false},
        CatalogMappingCase{"journal_busy", {S::journalBusy}, false, Mapping::journalBusy, false},
        CatalogMappingCase{"journal_corrupt", {S::journalCorrupt}, false, Mapping::journalCorrupt, false},
        CatalogMappingCase{"journal_unavailable", {S::journalUnavailable}, false, Mapping::journalUnavailable,
                           false},
        CatalogMappingCase{"local_network_access_over_journal_corrupt",
                           {S::journalCorrupt, S::localNetworkAccessRequired}, false,
                           Mapping::localNetworkAccessRequired, false},
        CatalogMappingCase{"journal_corrupt_over_journal_unavailable", {S::journalUnavailable, S::journalCorrupt},
                           false, Mapping::journalCorrupt, false},
        CatalogMappingCase{"journal_unavailable_over_journal_busy", {S::journalBusy, S::journalUnavailable}, false,
                           Mapping::journalUnavailable, false},
        CatalogMappingCase{"journal_busy_over_candidates", {S::candidatesAvailable, S::journalBusy}, false,
                           Mapping::journalBusy, false},
        CatalogMappingCase{"journal_busy_over_cleanup_pending", {S::cleanupPending, S::journalBusy}, false,
                           Mapping::journalBusy, false},
        CatalogMappingCase{"cleanup_pending_over_service_unavailable", {S::serviceUnavailable, S::cleanupPending},
                           false, Mapping::cleanupPending, true},
        CatalogMappingCase{"service_unavailable_over_candidates", {S::candidatesAvailable, S::serviceUnavailable},
                           false, Mapping::serviceUnavailable, false},
        CatalogMappingCase{"candidates_over_mapping", {S::mapping, S::candidatesAvailable}, false,
                           Mapping::installed, false},
        CatalogMappingCase{"mapping_over_unavailable", {S::unavailable, S::mapping}, false, Mapping::requesting,
                           false},
        CatalogMappingCase{"unavailable_over_inactive_and_stopped", {S::inactive, S::stopped, S::unavailable},
                           false, Mapping::unavailable, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The relay: one listener for each presence of a row.

struct CatalogRelayCase {
    const char* name;
    std::vector<Relay> relays;
    // When true, one more listener is registered and then removed with a relay failure after those
    // of the row are in place.
    bool relayFailed;
    Relay relay;

    friend void PrintTo(const CatalogRelayCase& row, std::ostream* out) { *out << row.name; }
};

class CatalogRelayPrecedence : public CatalogFixture, public ::testing::WithParamInterface<CatalogRelayCase> {};

TEST_P(CatalogRelayPrecedence, TheFirstMatchingPresenceDecides) {
    const auto& row = GetParam();
    std::uint8_t index = 0;
    for (Relay relay : row.relays) {
        const UUID listener = catalogID(index++);
        catalog->registerListener(listener);
        // Overwrites the connecting presence that registration gave the record, so the row decides
        // the state of each listener.
        catalog->updateRelay(relay, listener);
    }
    // Has to run after the loop, because registering a listener clears a recorded relay failure.
    // Done first, the flag would be gone before the snapshot in rows that have listeners.
    if (row.relayFailed) catalogLeaveRelayFailed(*catalog);
    EXPECT_EQ(catalog->snapshot().relay, row.relay);
}

// The rows rank standing by over connecting, connecting over unavailable, and unavailable over
// inactive. A recorded failure reads as unavailable when the listeners are inactive or absent, and
// gives way to one that is standing by. As in the mapping rows, the winner is not the first
// listener.
INSTANTIATE_TEST_SUITE_P(
    Rows, CatalogRelayPrecedence,
    ::testing::Values(CatalogRelayCase{"no_listener", {}, false, Relay::inactive},
                      CatalogRelayCase{"no_listener_relay_failed", {}, true, Relay::unavailable},
                      CatalogRelayCase{"inactive", {Relay::inactive}, false, Relay::inactive},
                      CatalogRelayCase{"inactive_relay_failed", {Relay::inactive}, true, Relay::unavailable},
                      CatalogRelayCase{"connecting", {Relay::connecting}, false, Relay::connecting},
                      CatalogRelayCase{"standing_by", {Relay::standingBy}, false, Relay::standingBy},
                      CatalogRelayCase{"unavailable", {Relay::unavailable}, false, Relay::unavailable},
                      CatalogRelayCase{"standing_by_over_connecting", {Relay::connecting, Relay::standingBy}, false,
                                       Relay::standingBy},
                      CatalogRelayCase{"standing_by_over_failure", {Relay::inactive, Relay::standingBy}, true,
                                       Relay::standingBy},
                      CatalogRelayCase{"connecting_over_unavailable", {Relay::unavailable, Relay::connecting}, false,
                                       Relay::connecting},
                      CatalogRelayCase{"unavailable_over_inactive", {Relay::inactive, Relay::unavailable}, false,
                                       Relay::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

// The cleanup and relay-failure flags, step by step.

struct CatalogFlagCase {
    const char* name;
    // Runs against the fresh catalog of the fixture. The order of the calls is the point of each
    // row, since the flags depend on the state a record had before the call.
    std::function<void(LinkConnectivityCatalog&)> steps;
    Mapping mapping;
    bool cleanupUnconfirmed;
    Relay relay;

    friend void PrintTo(const CatalogFlagCase& row, std::ostream* out) { *out << row.name; }
};

class CatalogFlags : public CatalogFixture, public ::testing::WithParamInterface<CatalogFlagCase> {};

TEST_P(CatalogFlags, StepsLeaveTheFlags) {
    const auto& row = GetParam();
    row.steps(*catalog);
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.mapping, row.mapping);
    EXPECT_EQ(snapshot.cleanupUnconfirmed, row.cleanupUnconfirmed);
    EXPECT_EQ(snapshot.relay, row.relay);
}

// These two IDs are shared by the flag rows and by the tests after them. The steps read them when
// a test runs, not when the table is built.
const UUID catalogFirst = catalogID(1);
const UUID catalogSecond = catalogID(2);

void catalogRoute(LinkConnectivityCatalog& catalog, const UUID& listener, CatalogStatus status) {
    catalog.updateRouting(catalogRouting(status), listener);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CatalogFlags,
    ::testing::Values(
        CatalogFlagCase{"stopped_after_candidates",
                        [](LinkConnectivityCatalog& c) {
                            // Stopping after candidates were available leaves mappings to clean
                            // up, so the snapshot goes to cleanupPending and not back to inactive.
                            c.registerListener(catalogFirst);
                            catalogRoute(c, catalogFirst, S::candidatesAvailable);
                            catalogRoute(c, catalogFirst, S::stopped);
                        },
                        Mapping::cleanupPending, true, Relay::connecting},
        CatalogFlagCase{"stopped_from_inactive",
                        [](LinkConnectivityCatalog& c) {
                            // A listener that was still inactive never asked for a mapping, so
                            // stopping it leaves nothing to confirm.
                            c.registerListener(catalogFirst);
                            catalogRoute(c, catalogFirst, S::stopped);
                        },
                        Mapping::inactive, false, Relay::connecting},
        CatalogFlagCase{"stopped_twice",
                        [](LinkConnectivityCatalog& c) {
                            // The exemption looks at the status being replaced. The first stop
                            // replaces inactive and raises nothing; the second replaces stopped,
                            // which is not exempt, and raises the flag.
                            c.registerListener(catalogFirst);
                            catalogRoute(c, catalogFirst, S::stopped);
                            catalogRoute(c, catalogFirst, S::stopped);
                        },
                        Mapping::cleanupPending, true, Relay::connecting},
        CatalogFlagCase{"removed_while_mapping",
                        [](LinkConnectivityCatalog& c) {
                            // The removal takes the record away, and the flag alone keeps
                            // cleanupPending in the snapshot. The relay falls back to inactive
                            // because no listener is left and no failure was passed.
                            c.registerListener(catalogFirst);
                            catalogRoute(c, catalogFirst, S::mapping);
                            c.remove(catalogFirst, false);
                        },
                        Mapping::cleanupPending, true, Relay::inactive},
        CatalogFlagCase{"removed_while_inactive",
                        [](LinkConnectivityCatalog& c) {
                            c.registerListener(catalogFirst);
                            c.remove(catalogFirst, false);
                        },
                        Mapping::inactive, false, Relay::inactive},
        CatalogFlagCase{"removed_after_stopping_from_inactive",
                        [](LinkConnectivityCatalog& c) {
                            // Removal spares a stopped record as well as an inactive one. Compare
                            // the row above where a second stop report, and not a removal, follows
                            // the first.
                            c.registerListener(catalogFirst);
                            catalogRoute(c, catalogFirst, S::stopped);
                            c.remove(catalogFirst, false);
                        },
                        Mapping::inactive, false, Relay::inactive},
        CatalogFlagCase{"cleanup_outlives_the_next_listener",
                        [](LinkConnectivityCatalog& c) {
                            // The stop raises the flag, and neither the removal of that listener
                            // nor the registration of the next one lowers it. The new listener is
                            // inactive, so the flag still decides the mapping.
                            c.registerListener(catalogFirst);
                            catalogRoute(c, catalogFirst, S::candidatesAvailable);
                            catalogRoute(c, catalogFirst, S::stopped);
                            c.remove(catalogFirst, false);
                            c.registerListener(catalogSecond);
                        },
                        Mapping::cleanupPending, true, Relay::connecting},
        CatalogFlagCase{"cleanup_under_the_next_listeners_candidates",
                        [](LinkConnectivityCatalog& c) {
                            // The second listener's candidates win the mapping, while the cleanup
                            // owed by the first stays visible through the separate flag.
                            c.registerListener(catalogFirst);
                            catalogRoute(c, catalogFirst, S::candidatesAvailable);
                            c.remove(catalogFirst, false);
                            c.registerListener(catalogSecond);
                            catalogRoute(c, catalogSecond, S::candidatesAvailable);
                        },
                        Mapping::installed, true, Relay::connecting},
        CatalogFlagCase{"relay_failed_listener_removed",
                        [](LinkConnectivityCatalog& c) {
                            // With the record gone, unavailable can only come from the flag set by
                            // passing true. The last row reports the same presence but passes
                            // false, and ends at inactive.
                            c.registerListener(catalogFirst);
                            c.updateRelay(Relay::unavailable, catalogFirst);
                            c.remove(catalogFirst, true);
                        },
                        Mapping::inactive, false, Relay::unavailable},
        CatalogFlagCase{"relay_failure_stays_over_inactive_listeners",
                        [](LinkConnectivityCatalog& c) {
                            // The failure is recorded while the first listener remains. Removing
                            // that one without a failure does not clear it, so the flag outlives
                            // both records.
                            c.registerListener(catalogFirst);
                            c.updateRelay(Relay::inactive, catalogFirst);
                            c.registerListener(catalogSecond);
                            c.remove(catalogSecond, true);
                            c.remove(catalogFirst, false);
                        },
                        Mapping::inactive, false, Relay::unavailable},
        CatalogFlagCase{"relay_failure_cleared_by_registering",
                        [](LinkConnectivityCatalog& c) {
                            // Registering the second listener clears the failure. Its relay is
                            // then set to inactive, because the connecting state from registration
                            // would hide a flag that was still set.
                            c.registerListener(catalogFirst);
                            c.remove(catalogFirst, true);
                            c.registerListener(catalogSecond);
                            c.updateRelay(Relay::inactive, catalogSecond);
                        },
                        Mapping::inactive, false, Relay::inactive},
        CatalogFlagCase{"removed_without_failure",
                        [](LinkConnectivityCatalog& c) {
                            c.registerListener(catalogFirst);
                            c.updateRelay(Relay::unavailable, catalogFirst);
                            c.remove(catalogFirst, false);
                        },
                        Mapping::inactive, false, Relay::inactive}),
    [](const auto& info) { return std::string(info.param.name); });

// Providers: the candidates of one listener.

struct CatalogProviderCase {
    const char* name;
    std::vector<MappingProviderKind> kinds;
    std::vector<Provider> providers;

    friend void PrintTo(const CatalogProviderCase& row, std::ostream* out) { *out << row.name; }
};

class CatalogProviders : public CatalogFixture, public ::testing::WithParamInterface<CatalogProviderCase> {};

// The provider list names a provider once however many candidates it has, while mappedListeners
// counts the candidates themselves. A pinhole beside a plain UPnP candidate gives one provider and
// a count of 2.
TEST_P(CatalogProviders, AreDistinctAndSortedByName) {
    const auto& row = GetParam();
    std::vector<ListenerDirectCandidate> candidates;
    for (MappingProviderKind kind : row.kinds) candidates.push_back(catalogCandidate(kind));
    catalog->registerListener(catalogFirst);
    // The routing is built by hand because the row chooses the candidates itself, including the
    // empty list.
    catalog->updateRouting({CatalogStatus::candidatesAvailable, candidates}, catalogFirst);
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.providers, row.providers);
    EXPECT_EQ(snapshot.mappedListeners, static_cast<std::int64_t>(row.kinds.size()));
}

using P = MappingProviderKind;
// Input order differs from the expected order where it matters: system before pcp comes out as
// pcp, system. The last row gives five kinds and expects four names, since both UPnP kinds share
// one.
INSTANTIATE_TEST_SUITE_P(
    Rows, CatalogProviders,
    ::testing::Values(
        CatalogProviderCase{"none", {}, {}},
        CatalogProviderCase{"pinhole_folds_into_upnp", {P::upnpPinhole, P::upnp}, {Provider::upnp}},
        CatalogProviderCase{"pinhole_alone", {P::upnpPinhole}, {Provider::upnp}},
        CatalogProviderCase{"system_and_pcp", {P::system, P::pcp}, {Provider::pcp, Provider::system}},
        CatalogProviderCase{"repeated", {P::natPMP, P::natPMP}, {Provider::natPMP}},
        CatalogProviderCase{"every_kind",
                            {P::upnp, P::system, P::upnpPinhole, P::pcp, P::natPMP},
                            {Provider::natPMP, Provider::pcp, Provider::system, Provider::upnp}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogFixture, CandidatesOfAllListenersCountAndTellOfUpstreamTranslation) {
    catalog->registerListener(catalogFirst);
    catalog->registerListener(catalogSecond);
    catalog->updateRouting({CatalogStatus::candidatesAvailable,
                            {catalogCandidate(P::pcp), catalogCandidate(P::pcp), catalogCandidate(P::upnp)}},
                           catalogFirst);
    catalog->updateRouting({CatalogStatus::candidatesAvailable, {catalogCandidate(P::pcp), catalogCandidate(P::pcp)}},
                           catalogSecond);
    // The first listener brings 3 candidates and the second 2, and repeats of one kind still
    // count.
    EXPECT_EQ(catalog->snapshot().mappedListeners, 5);
    EXPECT_FALSE(catalog->snapshot().upstreamTranslation);

    // A routing report replaces the listener's earlier candidates and does not add to them, so the
    // second listener falls from 2 to 1 and the sum is 3 + 1 = 4. One candidate behind
    // carrier-grade NAT is enough to report upstream translation.
    catalog->updateRouting(
        {CatalogStatus::candidatesAvailable, {catalogCandidate(P::pcp, UpstreamKind::carrierGradeNAT)}},
        catalogSecond);
    EXPECT_EQ(catalog->snapshot().mappedListeners, 4);
    EXPECT_TRUE(catalog->snapshot().upstreamTranslation);

    // The translated candidate belonged to this listener alone, so dropping its candidates also
    // clears the upstream translation.
    catalog->updateRouting(catalogRouting(CatalogStatus::stopped), catalogSecond);
    EXPECT_EQ(catalog->snapshot().mappedListeners, 3) << "a stopped listener keeps no candidates";
    EXPECT_FALSE(catalog->snapshot().upstreamTranslation);
}

// Connections.

TEST_F(CatalogFixture, ConnectionsCountByKindOverAllListeners) {
    catalog->registerListener(catalogFirst);
    catalog->registerListener(catalogSecond);
    const std::vector<std::pair<UUID, CatalogConnection>> connections{
        {catalogFirst, CatalogConnection::local},       {catalogFirst, CatalogConnection::direct},
        {catalogFirst, CatalogConnection::directUDP4},  {catalogSecond, CatalogConnection::directUDP6},
        {catalogSecond, CatalogConnection::directUDP6}, {catalogSecond, CatalogConnection::relay},
        {catalogSecond, CatalogConnection::other}};
    std::uint8_t index = 0;
    // Connection IDs run from 0 to 6 in list order, so ID 1 is the direct connection of the first
    // listener. The reclassification below relies on that.
    for (const auto& [listener, kind] : connections) catalog->updatePeer(kind, catalogID(index++, 0xC0), listener);
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.localConnections, 1);
    // The direct total covers one plain direct, one UDP over IPv4 and two over IPv6. The plain
    // direct kind is the one counted as TCP.
    EXPECT_EQ(snapshot.directConnections, 4);
    EXPECT_EQ(snapshot.directTCPConnections, 1);
    EXPECT_EQ(snapshot.directUDP4Connections, 1);
    EXPECT_EQ(snapshot.directUDP6Connections, 2);
    EXPECT_EQ(snapshot.relayConnections, 1);
    EXPECT_EQ(snapshot.otherConnections, 1);
    EXPECT_NO_THROW(snapshot.validated());

    // A connection reclassified counts once, under its new kind.
    catalog->updatePeer(CatalogConnection::relay, catalogID(1, 0xC0), catalogFirst);
    EXPECT_EQ(catalog->snapshot().directTCPConnections, 0);
    EXPECT_EQ(catalog->snapshot().relayConnections, 2);
}

// Moves the fixture's clock before each group of calls, so the stored uptime tells which call last
// counted as connection activity.
TEST_F(CatalogFixture, TheUptimeOfConnectionActivityComesFromTheClock) {
    catalog->registerListener(catalogFirst);
    uptimeAt(12.5);
    catalog->updatePeer(CatalogConnection::local, catalogID(1, 0xC0), catalogFirst);
    EXPECT_EQ(catalog->snapshot().lastConnectionActivityUptime, 12.5);

    uptimeAt(20);
    // Removing a connection that was never reported is not activity, and neither are routing or
    // relay reports, so the 12.5 from the first peer stays.
    catalog->updatePeer(std::nullopt, catalogID(2, 0xC0), catalogFirst);
    catalog->updateRouting(catalogRouting(CatalogStatus::mapping), catalogFirst);
    catalog->updateRelay(Relay::standingBy, catalogFirst);
    EXPECT_EQ(catalog->snapshot().lastConnectionActivityUptime, 12.5) << "no connection changed";

    uptimeAt(30.25);
    catalog->updatePeer(CatalogConnection::relay, catalogID(1, 0xC0), catalogFirst);
    EXPECT_EQ(catalog->snapshot().lastConnectionActivityUptime, 30.25) << "reclassified";

    uptimeAt(41);
    catalog->updatePeer(std::nullopt, catalogID(1, 0xC0), catalogFirst);
    EXPECT_EQ(catalog->snapshot().lastConnectionActivityUptime, 41.0) << "removed";

    uptimeAt(50);
    // The listener's only connection was already removed at 41, so dropping the empty record does
    // not touch the uptime even though the clock reads 50.
    catalog->remove(catalogFirst, false);
    EXPECT_EQ(catalog->snapshot().lastConnectionActivityUptime, 41.0) << "the record held no connection";

    catalog->registerListener(catalogSecond);
    catalog->updatePeer(CatalogConnection::other, catalogID(3, 0xC0), catalogSecond);
    // The clock moves on after the peer was added at 50, so a result of 60 can only come from the
    // removal of the listener.
    uptimeAt(60);
    catalog->remove(catalogSecond, false);
    EXPECT_EQ(catalog->snapshot().lastConnectionActivityUptime, 60.0) << "its connections went with the record";
}

// Fills one listener with local connections up to its limit. A further connection is left out of
// the counts, yet it still stamps the time of activity.
TEST_F(CatalogFixture, ANinthConnectionIsNotCountedButIsActivity) {
    catalog->registerListener(catalogFirst);
    for (std::uint8_t index = 0; index < LinkConnectivityCatalog::maximumConnectionsPerListener; ++index)
        catalog->updatePeer(CatalogConnection::local, catalogID(index, 0xC0), catalogFirst);
    uptimeAt(7);
    const UUID ninth = catalogID(8, 0xC0);
    catalog->updatePeer(CatalogConnection::relay, ninth, catalogFirst);
    auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.localConnections, 8);
    EXPECT_EQ(snapshot.relayConnections, 0);
    EXPECT_EQ(snapshot.lastConnectionActivityUptime, 7.0);

    // A counted connection may still change its kind, and its place frees one.
    catalog->updatePeer(CatalogConnection::direct, catalogID(0, 0xC0), catalogFirst);
    // Reclassifying ID 0 takes local from 8 to 7 without freeing a place. Removing ID 1 takes it
    // to 6 and makes room, so the ninth connection is counted when it is reported again.
    catalog->updatePeer(std::nullopt, catalogID(1, 0xC0), catalogFirst);
    catalog->updatePeer(CatalogConnection::relay, ninth, catalogFirst);
    snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.localConnections, 6);
    EXPECT_EQ(snapshot.directConnections, 1);
    EXPECT_EQ(snapshot.relayConnections, 1);
    EXPECT_NO_THROW(snapshot.validated());
}

// Revisions.

class CatalogRevisions : public CatalogFixture {
protected:
    std::optional<std::uint64_t> next(const LinkConnectivityCatalog::RevisionStream& stream) {
        // Runs the awaitable to its end on the test loop, so a test can read a stream like an
        // ordinary call. An empty result means that the stream has ended.
        return loop.run(stream.next());
    }

    TestLoop loop;
};

TEST_F(CatalogRevisions, AStreamStartsWithTheCurrentRevisionAndKeepsTheNewest) {
    catalog->registerListener(catalogFirst);
    auto stream = catalog->revisions();
    // The stream was opened after the registration, yet it yields revision 1 first. An observer
    // therefore needs no separate read to learn where it starts.
    EXPECT_EQ(next(stream), 1u);

    catalog->updateRelay(Relay::standingBy, catalogFirst);
    EXPECT_EQ(next(stream), 2u);

    catalog->updateRelay(Relay::connecting, catalogFirst);
    catalog->updateRelay(Relay::inactive, catalogFirst);
    catalog->remove(catalogFirst, false);
    // Revisions 3, 4 and 5 arrive with no read in between. The stream holds just the newest, so 5
    // comes out and the two it replaced are counted as skipped.
    EXPECT_EQ(next(stream), 5u);
    EXPECT_EQ(stream.skippedCount(), 2u);
}

TEST_F(CatalogRevisions, ANinthObserverEndsAtOnceUntilOneLeaves) {
    std::vector<LinkConnectivityCatalog::RevisionStream> observers;
    for (std::size_t index = 0; index < LinkConnectivityCatalog::maximumObservers; ++index)
        observers.push_back(catalog->revisions());
    // With the limit reached, the catalog still hands out a stream, but one that has already
    // ended, so a refused observer sees an empty result and does not wait.
    EXPECT_EQ(next(catalog->revisions()), std::nullopt);

    // Dropping a stream gives its place back, which lets the next observer in.
    observers.erase(observers.begin());
    catalog->registerListener(catalogFirst);
    auto admitted = catalog->revisions();
    EXPECT_EQ(next(admitted), 1u);
    // These streams were opened at revision 0 and never read. The registration replaced that
    // unread value with 1.
    for (const auto& observer : observers) EXPECT_EQ(next(observer), 1u) << "the newest, over the first";
}

TEST_F(CatalogRevisions, AStreamMayBeDroppedAfterTheCatalog) {
    auto stream = catalog->revisions();
    EXPECT_EQ(next(stream), 0u);
    // The stream is a local of the test body, so it is destroyed after the catalog that issued it,
    // the reverse of the usual order.
    catalog.reset();
    // Nothing is left to end the stream or to forget it; dropping it is safe.
}

// Many reporters and observers at once.

TEST_F(CatalogRevisions, ConcurrentReportersAndObserversAgreeOnTheLastRevision) {
    constexpr int reporterCount = 4;
    constexpr int roundsPerReporter = 200;
    constexpr int observerCount = 6;
    // Counts the catalog calls of one round that change something: two peer updates, one routing
    // and one relay. Taking a snapshot does not advance the revision.
    constexpr int operationsPerRound = 4;
    // Registration and removal give 2 * 4 = 8, and the rounds give 4 * 200 * 4 = 3200, so the last
    // revision is 3208. Keep this in step with the reporter's calls, because the observers stop on
    // this exact number and would otherwise wait for one that never comes.
    constexpr std::uint64_t total = 2u * reporterCount + std::uint64_t{reporterCount} * roundsPerReporter *
                                                              operationsPerRound;

    std::vector<std::thread> reporters;
    for (int reporter = 0; reporter < reporterCount; ++reporter) {
        reporters.emplace_back([this, reporter] {
            const UUID listener = catalogID(static_cast<std::uint8_t>(reporter));
            catalog->registerListener(listener);
            for (int round = 0; round < roundsPerReporter; ++round) {
                // The IDs cycle through twelve values, more than a listener may hold at once, but
                // the connection is removed at the end of its round, so a listener holds at most
                // one and the limit is not reached.
                const UUID connection = catalogID(static_cast<std::uint8_t>(round % 12), 0xC0 + reporter);
                catalog->updatePeer(round % 2 ? CatalogConnection::relay : CatalogConnection::local, connection,
                                    listener);
                catalog->updateRouting(catalogRouting(round % 3 ? CatalogStatus::mapping
                                                                : CatalogStatus::candidatesAvailable),
                                       listener);
                catalog->updateRelay(round % 2 ? Relay::standingBy : Relay::connecting, listener);
                catalog->updatePeer(std::nullopt, connection, listener);
                // Taken while the other reporters are in the middle of their rounds, so a snapshot
                // that mixed half-made changes would have a chance to fail validation here.
                EXPECT_NO_THROW(catalog->snapshot().validated());
            }
            catalog->remove(listener, false);
        });
    }
    // Captured by reference in the coroutines, so it is declared before them and they are waited
    // for before it goes out of scope.
    std::atomic<int> finishedObservers{0};
    std::vector<runtime::Task<void>> observers;
    for (int observer = 0; observer < observerCount; ++observer) {
        observers.push_back(runtime::spawn(loop.executor(), [this, &finishedObservers]() -> runtime::asio::awaitable<void> {
            // Six observers and the single stream held by the churn thread make seven at most,
            // below the ninth that would be refused. A stream opened after the last change still
            // begins with the current revision, so a late observer ends as well.
            auto stream = catalog->revisions();
            // Each announcement comes after its change, so the snapshot read
            // after the last one shows the last revision.
            for (;;) {
                const auto revision = co_await stream.next();
                if (!revision) break;
                const auto snapshot = catalog->snapshot();
                // Other reporters may have moved on between the announcement and this read, so the
                // snapshot can be newer than the announced revision but not older.
                EXPECT_GE(snapshot.revision, *revision);
                if (snapshot.revision == total) break;
            }
            ++finishedObservers;
        }));
    }
    // Observers coming and going while the others listen.
    std::thread churn([this] {
        // Each stream is dropped at the end of its round, so observers are added and forgotten
        // while changes are being announced to the others.
        for (int round = 0; round < 100; ++round) {
            auto passing = catalog->revisions();
        }
    });
    // Once the reporters are joined no more changes can come, so the observers waited for below
    // have the final revision within reach.
    for (auto& reporter : reporters) reporter.join();
    churn.join();
    for (auto& observer : observers) loop.wait(observer);
    EXPECT_EQ(finishedObservers.load(), observerCount);
    const auto snapshot = catalog->snapshot();
    EXPECT_EQ(snapshot.revision, total);
    EXPECT_FALSE(snapshot.isRunning);
    // In the last round 199 % 3 is 1, so the listeners are removed while mapping, which leaves the
    // cleanup flag set after their records are gone.
    EXPECT_TRUE(snapshot.cleanupUnconfirmed);
}

}  // namespace
}  // namespace vantely::testing
