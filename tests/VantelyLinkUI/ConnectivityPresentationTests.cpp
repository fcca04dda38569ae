/*
 * Checks the connectivity presentation by flattening it into plain strings and comparing them with
 * a table of expected rows and notes. Each table entry builds a snapshot, the parameterised test
 * hands it to the presentation, and two helpers turn the result into comparable values. Text is
 * worded as its own key, so the expectations do not depend on a translation. The separate tests at
 * the end call the summaries directly, for counts and enum cases the table does not go through.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "VantelyLinkUI/ConnectivityPresentation.hpp"

// The connectivity rows over one snapshot: which rows and notes stand, what
// each row's value reads and which rows are active.

namespace vantely {
namespace {

using RowsSnapshot = LinkConnectivitySnapshot;
using RowsProvider = RowsSnapshot::Provider;

/// Words a key as itself, a format as the key with its count in brackets.
std::string connectivityWording(std::string_view key, std::optional<std::int64_t> count) {
    auto text = std::string(key);
    // Tests whether a count is present, not whether it is above zero: a count of 0 would read
    // "(0)", while a missing one leaves the bare key.
    if (count) text += "(" + std::to_string(*count) + ")";
    return text;
}

// A row copied into strings of its own, so it can be compared after the presentation is gone. The
// defaulted equality covers all four fields, so a wrong symbol or active flag fails a case just as
// a wrong value does.
struct ShownConnectivityRow {
    std::string title;
    std::string symbol;
    std::string value;
    bool active;
    friend bool operator==(const ShownConnectivityRow&, const ShownConnectivityRow&) = default;
};

// GoogleTest prints rows through this operator when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const ShownConnectivityRow& row) {
    return out << row.title << " [" << row.symbol << "] " << row.value << (row.active ? " active" : "");
}

// Keeps the order of `rows()`, which the vector comparison then checks too. The value is composed
// here, so a count or a provider list appears as part of one string.
std::vector<ShownConnectivityRow> connectivityShownConnectivityRows(const ConnectivityPresentation& presentation) {
    std::vector<ShownConnectivityRow> rows;
    for (const auto& row : presentation.rows())
        rows.push_back({row.titleKey(), std::string(row.symbolName), row.value.composed(connectivityWording),
                        row.isActive});
    return rows;
}

/// A note as its text key, its symbol in brackets and its button's key.
std::vector<std::string> connectivityShownNotes(const ConnectivityPresentation& presentation) {
    std::vector<std::string> notes;
    for (const auto& note : presentation.notes()) {
        auto text = std::string(note.textKey);
        if (note.symbolName) text += " [" + std::string(*note.symbolName) + "]";
        if (note.settingsButtonKey) text += " button " + std::string(*note.settingsButtonKey);
        notes.push_back(text);
    }
    return notes;
}

constexpr std::string_view rowsDirectSymbol = "point.3.connected.trianglepath.dotted";

// Builds the single direct row that stands when connections are not split by transport. Rows for
// separate transports are written out in the table because their titles differ.
ShownConnectivityRow directRow(std::string value, bool active = false) {
    return {"connectivity.direct", std::string(rowsDirectSymbol), std::move(value), active};
}
ShownConnectivityRow relayRow(std::string value, bool active = false) {
    return {"connectivity.relay", "cloud", std::move(value), active};
}
// Takes no active flag because the mapping row is expected to be inactive in each state, even when
// installed.
ShownConnectivityRow mappingRow(std::string value) { return {"connectivity.mapping", "network", std::move(value), false}; }

// These constants are copied into the table while it is initialised, so they have to stay above
// it: objects in one source file are initialised in the order of their definitions.
const ShownConnectivityRow unknownDirect = directRow("connectivity.unknown");
const ShownConnectivityRow unknownRelay = relayRow("connectivity.unknown");
const ShownConnectivityRow unknownMapping = mappingRow("connectivity.unknown");
const ShownConnectivityRow idleRelay = relayRow("connectivity.relay.inactive");
const ShownConnectivityRow idleMapping = mappingRow("connectivity.mapping.inactive");

// Written in the form `connectivityShownNotes` produces. Notes without brackets are expected to
// have no symbol, and of these only the local network note has a button.
const std::string unverifiedNote = "connectivity.unverified";
const std::string upstreamNote = "connectivity.upstream [info.circle]";
const std::string localNetworkNote = "connectivity.localNetwork.detail button connectivity.localNetwork.settings";
const std::string cleanupNote = "connectivity.cleanup [info.circle]";
const std::string authorizationNote = "connectivity.authorization";

// Sets nothing but the running flag. Each table case built on it expects `authorizationNote`, and
// no case with a stopped or absent snapshot does.
RowsSnapshot rowsRunning() {
    RowsSnapshot snapshot;
    snapshot.isRunning = true;
    return snapshot;
}

// One expectation. `name` becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores. `snapshot` is a function so that a case can also return no
// snapshot at all, and the order within `rows` and `notes` counts.
struct ConnectivityCase {
    std::string name;
    std::function<std::optional<RowsSnapshot>()> snapshot;
    std::vector<ShownConnectivityRow> rows;
    std::vector<std::string> notes;
};

const std::vector<ConnectivityCase> connectivityCases = {
    {"noSnapshot", [] { return std::nullopt; }, {unknownDirect, unknownRelay, unknownMapping}, {}},
    {"inconsistentSnapshotKeepsItsOtherFields",
     [] {
         // The failed check makes the direct, relay and mapping rows unknown, but the local count
         // of 2 still gets its active row and the running flag still brings its note.
         auto snapshot = rowsRunning();
         snapshot.localConnections = 2;
         // A transport split without its two other counters fails the check.
         snapshot.directTCPConnections = 1;
         return snapshot;
     },
     {unknownDirect, unknownRelay, unknownMapping,
      {"connectivity.local", "wifi", "connectivity.connected(2)", true}},
     {authorizationNote}},
    {"directSplitByTransport",
     [] {
         // The parts add up to the total, 0 + 1 + 0 = 1, so three transport rows replace the
         // single direct row. A transport with zero connections keeps its row, waiting and
         // inactive.
         auto snapshot = rowsRunning();
         snapshot.directConnections = 1;
         snapshot.directTCPConnections = 0;
         snapshot.directUDP4Connections = 1;
         snapshot.directUDP6Connections = 0;
         return snapshot;
     },
     {{"connectivity.directTCP", std::string(rowsDirectSymbol), "connectivity.waiting", false},
      {"connectivity.directUDP4", std::string(rowsDirectSymbol), "connectivity.connected(1)", true},
      {"connectivity.directUDP6", std::string(rowsDirectSymbol), "connectivity.waiting", false}, idleRelay, idleMapping},
     {authorizationNote}},
    {"runningWithoutDirectConnections", rowsRunning, {directRow("connectivity.waiting"), idleRelay, idleMapping},
     {authorizationNote}},
    {"notRunning", [] { return RowsSnapshot(); }, {directRow("connectivity.inactive"), idleRelay, idleMapping}, {}},
    {"directConnections",
     [] {
         // With a total but no transport counters, the one direct row carries the count.
         auto snapshot = rowsRunning();
         snapshot.directConnections = 2;
         return snapshot;
     },
     {directRow("connectivity.connected(2)", true), idleRelay, idleMapping},
     {authorizationNote}},
    {"relayConnectionsOutrankStandingBy",
     [] {
         auto snapshot = rowsRunning();
         // Both relay fields are set on purpose: the count of 3 must win over the standing-by
         // state and make the row active.
         snapshot.relay = RowsSnapshot::Relay::standingBy;
         snapshot.relayConnections = 3;
         return snapshot;
     },
     {directRow("connectivity.waiting"), relayRow("connectivity.connected(3)", true), idleMapping},
     {authorizationNote}},
    {"relayStandingBy",
     [] {
         auto snapshot = rowsRunning();
         snapshot.relay = RowsSnapshot::Relay::standingBy;
         return snapshot;
     },
     {directRow("connectivity.waiting"), relayRow("connectivity.relay.standingBy"), idleMapping},
     {authorizationNote}},
    {"installedWithProvidersInSnapshotOrder",
     [] {
         // UPnP comes before PCP here and after it in the next case, so a presentation that sorted
         // the providers would fail one of the two.
         RowsSnapshot snapshot;
         snapshot.mapping = RowsSnapshot::Mapping::installed;
         snapshot.providers = {RowsProvider::upnp, RowsProvider::pcp};
         return snapshot;
     },
     {directRow("connectivity.inactive"), idleRelay,
      mappingRow("connectivity.mapping.installed \u00B7 connectivity.provider.upnp, connectivity.provider.pcp")},
     {unverifiedNote}},
    {"installedWithEveryProvider",
     [] {
         RowsSnapshot snapshot;
         snapshot.mapping = RowsSnapshot::Mapping::installed;
         snapshot.providers = {RowsProvider::system, RowsProvider::natPMP, RowsProvider::pcp, RowsProvider::upnp};
         return snapshot;
     },
     {directRow("connectivity.inactive"), idleRelay,
      mappingRow("connectivity.mapping.installed \u00B7 connectivity.provider.system, connectivity.provider.natPMP, "
              "connectivity.provider.pcp, connectivity.provider.upnp")},
     {unverifiedNote}},
    {"installedWithoutProviders",
     [] {
         // An empty provider list must leave no trailing separator after the installed text.
         RowsSnapshot snapshot;
         snapshot.mapping = RowsSnapshot::Mapping::installed;
         return snapshot;
     },
     {directRow("connectivity.inactive"), idleRelay, mappingRow("connectivity.mapping.installed")},
     {unverifiedNote}},
    {"providersOnlyWhileInstalled",
     [] {
         RowsSnapshot snapshot;
         // A provider is present, yet the row must not name it while the mapping is still being
         // requested.
         snapshot.mapping = RowsSnapshot::Mapping::requesting;
         snapshot.providers = {RowsProvider::pcp};
         return snapshot;
     },
     {directRow("connectivity.inactive"), idleRelay, mappingRow("connectivity.mapping.requesting")},
     {}},
    {"localNetworkAccessRequired",
     [] {
         RowsSnapshot snapshot;
         snapshot.mapping = RowsSnapshot::Mapping::localNetworkAccessRequired;
         return snapshot;
     },
     {directRow("connectivity.inactive"), idleRelay, mappingRow("connectivity.mapping.localNetworkAccessRequired")},
     {localNetworkNote}},
    {"cleanupUnconfirmed",
     [] {
         // The row's text comes from the mapping state, the note from the flag: `everyNoteInOrder`
         // sets the same flag on an installed mapping and expects the same note.
         RowsSnapshot snapshot;
         snapshot.mapping = RowsSnapshot::Mapping::cleanupPending;
         snapshot.cleanupUnconfirmed = true;
         return snapshot;
     },
     {directRow("connectivity.inactive"), idleRelay, mappingRow("connectivity.mapping.cleanupPending")},
     {cleanupNote}},
    {"otherConnections",
     [] {
         auto snapshot = rowsRunning();
         snapshot.otherConnections = 1;
         return snapshot;
     },
     {directRow("connectivity.waiting"), idleRelay, idleMapping,
      {"connectivity.other", "lock.shield", "connectivity.connected(1)", true}},
     {authorizationNote}},
    {"localBeforeOther",
     [] {
         auto snapshot = rowsRunning();
         // Both optional rows follow the three standing ones, local first, each with its own
         // count.
         snapshot.localConnections = 1;
         snapshot.otherConnections = 2;
         return snapshot;
     },
     {directRow("connectivity.waiting"), idleRelay, idleMapping,
      {"connectivity.local", "wifi", "connectivity.connected(1)", true},
      {"connectivity.other", "lock.shield", "connectivity.connected(2)", true}},
     {authorizationNote}},
    {"everyNoteInOrder",
     [] {
         // Brings together the four notes that can stand at once. The local network note is left
         // out because it belongs to another mapping state, and a snapshot holds one state at a
         // time.
         auto snapshot = rowsRunning();
         snapshot.mapping = RowsSnapshot::Mapping::installed;
         snapshot.upstreamTranslation = true;
         snapshot.cleanupUnconfirmed = true;
         return snapshot;
     },
     {directRow("connectivity.waiting"), idleRelay, mappingRow("connectivity.mapping.installed")},
     {unverifiedNote, upstreamNote, cleanupNote, authorizationNote}},
};

class ConnectivityPresentationTest : public ::testing::TestWithParam<ConnectivityCase> {};

TEST_P(ConnectivityPresentationTest, RowsAndNotes) {
    // The case's function is called here, so each test run builds its own snapshot.
    const ConnectivityPresentation presentation(GetParam().snapshot());
    EXPECT_EQ(connectivityShownConnectivityRows(presentation), GetParam().rows);
    EXPECT_EQ(connectivityShownNotes(presentation), GetParam().notes);
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ConnectivityPresentationTest, ::testing::ValuesIn(connectivityCases),
                         [](const auto& info) { return info.param.name; });

// Passes counts straight to `directSummary`, which allows values the table lacks. A missing count
// is unknown, whereas zero and a negative count both read as waiting. Without a snapshot even a
// count of 5 stays unknown, so the snapshot's absence takes precedence.
TEST(ConnectivityPresentationSummaryTest, CountRuleOnAGivenCount) {
    const ConnectivityPresentation presentation(rowsRunning());
    const auto word = [&](std::optional<std::int64_t> count) {
        return presentation.directSummary(count).composed(connectivityWording);
    };
    EXPECT_EQ(word(std::nullopt), "connectivity.unknown");
    EXPECT_EQ(word(-1), "connectivity.waiting");
    EXPECT_EQ(word(0), "connectivity.waiting");
    EXPECT_EQ(word(5), "connectivity.connected(5)");
    EXPECT_EQ(ConnectivityPresentation(std::nullopt).directSummary(5).composed(connectivityWording),
              "connectivity.unknown");
}

TEST(ConnectivityPresentationSummaryTest, InstalledMappingCarriesItsProvidersApart) {
    RowsSnapshot snapshot;
    snapshot.mapping = RowsSnapshot::Mapping::installed;
    snapshot.providers = {RowsProvider::upnp, RowsProvider::pcp};
    // The summary keeps the state's key and the provider keys separate, in snapshot order; they
    // are joined only by `composed`.
    const ConnectivityText expected{.key = "connectivity.mapping.installed",
                                    .count = std::nullopt,
                                    .providerKeys = {"connectivity.provider.upnp", "connectivity.provider.pcp"}};
    EXPECT_EQ(ConnectivityPresentation(snapshot).mappingSummary(), expected);
    // Shortens a key to what follows its last dot, so "connectivity.provider.upnp" becomes "upnp".
    // This shows that the wording is applied to the state and to each provider separately, with
    // the middle dot (the bytes C2 B7 in UTF-8) and the commas added around the results.
    const auto lastPart = [](std::string_view key, std::optional<std::int64_t>) {
        return std::string(key.substr(key.rfind('.') + 1));
    };
    EXPECT_EQ(expected.composed(lastPart), "installed \xC2\xB7 upnp, pcp");
}

// Ties each key to its enum case's name, for instance `standingBy` to
// "connectivity.relay.standingBy". Renaming a case therefore requires the matching key, and a case
// added to `allCases` is checked without changes here. Each pass starts from a fresh snapshot with
// no relay count, which would otherwise take the state's place.
TEST(ConnectivityPresentationSummaryTest, EveryRelayAndMappingCaseHasItsKey) {
    for (const auto relay : allCases<RowsSnapshot::Relay>()) {
        RowsSnapshot snapshot;
        snapshot.relay = relay;
        EXPECT_EQ(ConnectivityPresentation(snapshot).relaySummary().key,
                  "connectivity.relay." + std::string(caseName(relay)));
    }
    for (const auto mapping : allCases<RowsSnapshot::Mapping>()) {
        RowsSnapshot snapshot;
        snapshot.mapping = mapping;
        EXPECT_EQ(ConnectivityPresentation(snapshot).mappingSummary().key,
                  "connectivity.mapping." + std::string(caseName(mapping)));
    }
}

}  // namespace
}  // namespace vantely
