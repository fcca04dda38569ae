/*
 * Checks the connectivity snapshot as a value: how it is built, which combinations of counters
 * validated() accepts, what stopped() keeps, how equality works, and how it travels to and from
 * JSON. The validation, equality and decoding tests copy one running sample, change a little of it
 * and compare the outcome with a written-out expectation, so a failure points to one rule.
 * Decoding judges keys and types but not ranges; a document with impossible counters decodes and
 * is left for validated() to refuse. The last test checks the worker control error's names and
 * their JSON form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using Snapshot = LinkConnectivitySnapshot;
using Provider = LinkConnectivitySnapshot::Provider;
using Relay = LinkConnectivitySnapshot::Relay;
using Mapping = LinkConnectivitySnapshot::Mapping;

constexpr double connectivityNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double connectivityInfinity = std::numeric_limits<double>::infinity();

// Parsed and dereferenced during static initialisation, so the text has to stay a valid UUID:
// parse returns an optional, and dereferencing an empty one is undefined. The encoding test
// expects this same upper-case spelling back.
const UUID connectivityProcess = *UUID::parse("6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E");

/// A consistent snapshot of a running host with every optional field present.
Snapshot connectivityRunningSample() {
    // The counters agree with each other: TCP 1, UDP4 1 and UDP6 1 add up to the direct count of
    // 3, and local 1, direct 3, relay 1 and other 0 total 5, well below the limit of 128. Rows
    // that change one field rely on the rest staying consistent, or they would fail for another
    // reason than their label says.
    return Snapshot(connectivityProcess, 42, true, Relay::standingBy, Mapping::installed,
                    {Provider::natPMP, Provider::upnp}, 2, true, 1, 3, 1, 0, false, 1, 1, 1, 1234.5);
}

/// The same host once every connection and sub-counter is gone.
Snapshot connectivityQuietSample() {
    // Relay, mapping, providers and the 2 mapped listeners stay as they were; otherConnections is
    // already 0 in the running sample.
    auto snapshot = connectivityRunningSample();
    snapshot.localConnections = snapshot.directConnections = snapshot.relayConnections = 0;
    // The split has to go along with the direct count: 1, 1 and 1 left against a direct count of 0
    // would break the sum rule.
    snapshot.directTCPConnections = snapshot.directUDP4Connections = snapshot.directUDP6Connections = std::nullopt;
    return snapshot;
}

// Turns the outcome of validated() into a value: the error case it fails with, or nothing when it
// returns normally. One EXPECT_EQ can then check either result.
std::optional<WorkerControlError> connectivityValidationFailure(const Snapshot& snapshot) {
    return testing::failureCaseOf<WorkerControlError>([&] { (void)snapshot.validated(); });
}

// Keeps the order in which allCases yields the values, so comparing with a literal list catches a
// renamed, added, removed or reordered case.
template <NamedEnum E>
std::vector<std::string_view> connectivityCaseNames() {
    std::vector<std::string_view> names;
    for (auto value : allCases<E>()) names.push_back(caseName(value));
    return names;
}

// The constructor takes the thirteen required fields in declaration order and
// then the four optional ones; distinct values show no two were swapped.
TEST(LinkConnectivitySnapshotTest, ConstructorTakesTheRequiredFieldsThenTheOptionalOnes) {
    // The split of 5, 6 and 9 adds up to 20 while the direct count is 2, so this also shows that
    // the constructor stores what it is given without applying the rules of validated().
    const Snapshot snapshot(connectivityProcess, 7, true, Relay::connecting, Mapping::requesting, {Provider::pcp}, 8,
                            true, 1, 2, 3, 4, true, 5, 6, 9, 10.5);
    EXPECT_EQ(snapshot.process, connectivityProcess);
    EXPECT_EQ(snapshot.revision, 7u);
    EXPECT_TRUE(snapshot.isRunning);
    EXPECT_EQ(snapshot.relay, Relay::connecting);
    EXPECT_EQ(snapshot.mapping, Mapping::requesting);
    EXPECT_EQ(snapshot.providers, std::vector<Provider>{Provider::pcp});
    EXPECT_EQ(snapshot.mappedListeners, 8);
    EXPECT_TRUE(snapshot.upstreamTranslation);
    EXPECT_EQ(snapshot.localConnections, 1);
    EXPECT_EQ(snapshot.directConnections, 2);
    EXPECT_EQ(snapshot.relayConnections, 3);
    EXPECT_EQ(snapshot.otherConnections, 4);
    EXPECT_TRUE(snapshot.cleanupUnconfirmed);
    EXPECT_EQ(snapshot.directTCPConnections, 5);
    EXPECT_EQ(snapshot.directUDP4Connections, 6);
    EXPECT_EQ(snapshot.directUDP6Connections, 9);
    EXPECT_EQ(snapshot.lastConnectionActivityUptime, 10.5);

    // Stopping after cleanupUnconfirmed leaves the last four fields absent, which is not the same
    // as zero: validation compares a split of 0, 0, 0 with the direct count but has nothing to
    // compare when the split is absent.
    const Snapshot withoutOptionals(connectivityProcess, 7, false, Relay::inactive, Mapping::inactive, {}, 0, false, 0,
                                    0, 0, 0, false);
    EXPECT_EQ(withoutOptionals.directTCPConnections, std::nullopt);
    EXPECT_EQ(withoutOptionals.directUDP4Connections, std::nullopt);
    EXPECT_EQ(withoutOptionals.directUDP6Connections, std::nullopt);
    EXPECT_EQ(withoutOptionals.lastConnectionActivityUptime, std::nullopt);
}

TEST(LinkConnectivitySnapshotTest, EnumerationsAreTheirCaseNamesInOrder) {
    // The enum names are also the strings used in JSON, so renaming a case changes the encoded
    // form. The parentheses around each longer list keep the macro from splitting its argument at
    // the commas inside the braces.
    EXPECT_EQ(connectivityCaseNames<Relay>(),
              (std::vector<std::string_view>{"inactive", "connecting", "standingBy", "unavailable"}));
    EXPECT_EQ(connectivityCaseNames<Mapping>(),
              (std::vector<std::string_view>{"inactive", "requesting", "installed", "unavailable",
                                             "localNetworkAccessRequired", "cleanupPending", "serviceUnavailable",
                                             "journalBusy", "journalCorrupt", "journalUnavailable"}));
    EXPECT_EQ(connectivityCaseNames<Provider>(), (std::vector<std::string_view>{"pcp", "natPMP", "upnp", "system"}));
}

struct ConnectivityValidationRow {
    std::string label;
    // Edits the running sample in place, and may also replace it as a whole, as the rows that
    // assign the quiet sample do.
    std::function<void(Snapshot&)> change;
    bool passes;
};

// Taken together the rows state these rules: no count is negative, the four connection counters
// total at most 128, mapped listeners lie within 0 to 256, a provider is listed at most once, the
// direct split is wholly absent or wholly present and equal to the direct count, a stopped host
// has no connections, and the uptime is absent or finite and not below zero.
TEST(LinkConnectivitySnapshotTest, ValidatedAcceptsConsistentSnapshotsAndRefusesTheRest) {
    using Change = std::function<void(Snapshot&)>;
    // Local 1 and relay 1 stay from the running sample, so the total is the direct count plus 2; a
    // split of 1, 1, 0 with direct 2 gives a total of 4. The returned lambda copies the arguments
    // because it runs after this call has ended.
    const auto directSplit = [](std::optional<std::int64_t> tcp, std::optional<std::int64_t> udp4,
                                std::optional<std::int64_t> udp6, std::int64_t direct) -> Change {
        return [=](Snapshot& s) {
            s.directTCPConnections = tcp;
            s.directUDP4Connections = udp4;
            s.directUDP6Connections = udp6;
            s.directConnections = direct;
        };
    };
    // The other counters are cleared so that the direct count is also the total. With the sample's
    // local 1 and relay 1 kept, direct 128 would total 130 and be refused.
    const auto withoutSplit = [](std::int64_t direct) -> Change {
        return [=](Snapshot& s) {
            s.directTCPConnections = s.directUDP4Connections = s.directUDP6Connections = std::nullopt;
            s.directConnections = direct;
            s.localConnections = s.relayConnections = s.otherConnections = 0;
        };
    };
    // Touches nothing but the uptime, so a refusal can only come from it. NaN needs a check of its
    // own kind, since a comparison such as value < 0 is false for it, just as it is for -0.0,
    // which is accepted.
    const auto uptime = [](std::optional<double> value) -> Change {
        return [=](Snapshot& s) { s.lastConnectionActivityUptime = value; };
    };
    // Order is not judged, only repetition. As there are four providers, a list of five must name
    // one of them twice.
    const auto providers = [](std::vector<Provider> value) -> Change {
        return [=](Snapshot& s) { s.providers = value; };
    };
    const auto mapped = [](std::int64_t value) -> Change { return [=](Snapshot& s) { s.mappedListeners = value; }; };
    // Only the named counter, all others (and the direct sub-counts) cleared.
    const auto onlyCounter = [](std::int64_t Snapshot::*counter, std::int64_t value) -> Change {
        return [=](Snapshot& s) {
            s.localConnections = s.directConnections = s.relayConnections = s.otherConnections = 0;
            s.directTCPConnections = s.directUDP4Connections = s.directUDP6Connections = std::nullopt;
            s.*counter = value;
        };
    };

    // Some refused rows are built so that the sum is right and only one thing is wrong. TCP 1 and
    // UDP4 0 match direct 1, which leaves the absent UDP6 as the reason; -1 + 2 + 0 also gives
    // direct 1, which leaves the negative sign.
    const std::vector<ConnectivityValidationRow> rows{
        {"the running sample", [](Snapshot&) {}, true},
        {"nothing running, one local connection",
         [](Snapshot& s) {
             // This assignment replaces every field, so it has to come before the changes that
             // follow it.
             s = connectivityQuietSample();
             s.isRunning = false;
             s.localConnections = 1;
         },
         false},
        {"running, one local connection",
         [](Snapshot& s) {
             s = connectivityQuietSample();
             s.localConnections = 1;
         },
         true},
        {"nothing running, one relay connection",
         [](Snapshot& s) {
             s = connectivityQuietSample();
             s.isRunning = false;
             s.relayConnections = 1;
         },
         false},
        {"nothing running and no connections, though relay, mapping and candidates say otherwise",
         [](Snapshot& s) {
             // Relay is still standingBy, the mapping installed and 2 listeners mapped, and yet
             // this passes: the rule for a stopped host looks at its connections only.
             s = connectivityQuietSample();
             s.isRunning = false;
         },
         true},
        {"TCP 1, UDP4 0, UDP6 absent", directSplit(1, 0, std::nullopt, 1), false},
        {"only UDP6 present", directSplit(std::nullopt, std::nullopt, 1, 1), false},
        {"all sub-counts absent, direct 0", withoutSplit(0), true},
        {"all sub-counts absent, direct 5", withoutSplit(5), true},
        {"all sub-counts absent, direct 128", withoutSplit(128), true},
        {"sub-counts 1, 1, 0 against direct 1 (sum 2)", directSplit(1, 1, 0, 1), false},
        {"sub-counts 1, 1, 0 against direct 2", directSplit(1, 1, 0, 2), true},
        {"sub-counts 0, 0, 0 against direct 0", directSplit(0, 0, 0, 0), true},
        {"a negative sub-count that still sums", directSplit(-1, 2, 0, 1), false},
        {"a sub-count of 129", directSplit(129, 0, 0, 129), false},
        {"providers pcp twice", providers({Provider::pcp, Provider::pcp}), false},
        {"providers upnp, pcp (unsorted)", providers({Provider::upnp, Provider::pcp}), true},
        {"no providers", providers({}), true},
        {"all four providers", providers({Provider::natPMP, Provider::pcp, Provider::system, Provider::upnp}), true},
        {"five providers",
         providers({Provider::natPMP, Provider::pcp, Provider::system, Provider::upnp, Provider::pcp}), false},
        {"mapped listeners 256", mapped(256), true},
        {"mapped listeners 257", mapped(257), false},
        {"mapped listeners -1", mapped(-1), false},
        {"local 128 with direct 1 (sum 129)",
         [&](Snapshot& s) {
             // The order matters, because onlyCounter sets directConnections to zero and would
             // wipe out a 1 set earlier. Either count is allowed alone; it is the total of 128 + 1
             // = 129 that is refused.
             onlyCounter(&Snapshot::localConnections, 128)(s);
             s.directConnections = 1;
         },
         false},
        {"local 128 alone", onlyCounter(&Snapshot::localConnections, 128), true},
        {"local 129 alone", onlyCounter(&Snapshot::localConnections, 129), false},
        {"local -1", onlyCounter(&Snapshot::localConnections, -1), false},
        {"direct 129 alone", onlyCounter(&Snapshot::directConnections, 129), false},
        {"relay 128 alone", onlyCounter(&Snapshot::relayConnections, 128), true},
        {"relay -1", onlyCounter(&Snapshot::relayConnections, -1), false},
        {"other 129 alone", onlyCounter(&Snapshot::otherConnections, 129), false},
        {"other -1", onlyCounter(&Snapshot::otherConnections, -1), false},
        {"a negative count that brings the sum into range",
         [](Snapshot& s) {
             s = connectivityQuietSample();
             // The total is 128 - 1 = 127, which a check on the sum alone would accept, so each
             // counter's sign has to be checked separately.
             s.localConnections = 128;
             s.otherConnections = -1;
         },
         false},
        {"uptime absent", uptime(std::nullopt), true},
        {"uptime 0", uptime(0.0), true},
        {"uptime -0.0", uptime(-0.0), true},
        {"uptime -0.5", uptime(-0.5), false},
        {"uptime infinity", uptime(connectivityInfinity), false},
        {"uptime -infinity", uptime(-connectivityInfinity), false},
        {"uptime NaN", uptime(connectivityNaN), false},
        {"process and revision are not judged",
         [](Snapshot& s) {
             // A default-constructed UUID and the largest possible revision are both accepted, so
             // validated() says nothing about whether a snapshot is recent or whose it is.
             s.process = UUID();
             s.revision = std::numeric_limits<std::uint64_t>::max();
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row gets a new sample, so no change carries over into the next row.
        auto snapshot = connectivityRunningSample();
        row.change(snapshot);
        if (row.passes) {
            // It hands the snapshot back unchanged.
            EXPECT_NO_THROW({ EXPECT_EQ(snapshot.validated(), snapshot); });
        } else {
            // Every refused row expects the same case, so a caller cannot tell from the error
            // which rule was broken.
            EXPECT_EQ(connectivityValidationFailure(snapshot), WorkerControlError::invalidRequest);
        }
    }
}

TEST(LinkConnectivitySnapshotTest, StoppedKeepsIdentityCleanupAndUptimeAndClearsTheRest) {
    auto unconfirmed = connectivityRunningSample();
    // This flag selects the mapping of the stopped snapshot: cleanupPending when it is set,
    // inactive when it is not.
    unconfirmed.cleanupUnconfirmed = true;
    auto withoutUptime = connectivityRunningSample();
    withoutUptime.lastConnectionActivityUptime = std::nullopt;
    // A snapshot that fails its own check stops into one that passes.
    auto inconsistent = connectivityRunningSample();
    // Four rules are broken at once: local 500 is over the limit, -3 is negative, pcp is listed
    // twice, and the split has TCP and UDP4 but no UDP6. The result can pass only because
    // stopped() resets all of these fields instead of carrying any over.
    inconsistent.localConnections = 500;
    inconsistent.mappedListeners = -3;
    inconsistent.providers = {Provider::pcp, Provider::pcp};
    inconsistent.directUDP6Connections = std::nullopt;

    struct Row {
        std::string label;
        Snapshot input;
        Snapshot expected;
    };
    // The expected snapshots are written out through the constructor and not derived from the
    // input, so a field that stopped() failed to reset would show. Process, revision 42 and the
    // uptime are the values carried over, along with the cleanup flag.
    const std::vector<Row> rows{
        {"cleanup unconfirmed", unconfirmed,
         Snapshot(connectivityProcess, 42, false, Relay::inactive, Mapping::cleanupPending, {}, 0, false, 0, 0, 0, 0,
                  true, std::nullopt, std::nullopt, std::nullopt, 1234.5)},
        {"cleanup confirmed", connectivityRunningSample(),
         Snapshot(connectivityProcess, 42, false, Relay::inactive, Mapping::inactive, {}, 0, false, 0, 0, 0, 0, false,
                  std::nullopt, std::nullopt, std::nullopt, 1234.5)},
        {"absent uptime stays absent", withoutUptime,
         Snapshot(connectivityProcess, 42, false, Relay::inactive, Mapping::inactive, {}, 0, false, 0, 0, 0, 0, false)},
        {"inconsistent input", inconsistent,
         Snapshot(connectivityProcess, 42, false, Relay::inactive, Mapping::inactive, {}, 0, false, 0, 0, 0, 0, false,
                  std::nullopt, std::nullopt, std::nullopt, 1234.5)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto stopped = row.input.stopped();
        EXPECT_EQ(stopped, row.expected);
        // Nothing here means that validated() accepted the result. It is a check of its own, since
        // a mistaken expectation could still equal a mistaken result.
        EXPECT_EQ(connectivityValidationFailure(stopped), std::nullopt);
    }
}

TEST(LinkConnectivitySnapshotTest, EqualityComparesEveryFieldAndTheOrderOfProviders) {
    const auto sample = connectivityRunningSample();
    EXPECT_EQ(sample, connectivityRunningSample());

    // Each entry moves one field away from the sample's value, so a field left out of the
    // comparison makes its own entry fail, and a new field needs a new entry. Some results would
    // not pass validated(), such as direct 4 against a split totalling 3; equality has to work for
    // them all the same.
    const std::vector<std::pair<std::string, std::function<void(Snapshot&)>>> changes{
        {"providers in the other order",
         [](Snapshot& s) {
             s.providers = {Provider::upnp, Provider::natPMP};
         }},
        {"process", [](Snapshot& s) { s.process = UUID(); }},
        {"revision", [](Snapshot& s) { s.revision += 1; }},
        {"isRunning", [](Snapshot& s) { s.isRunning = false; }},
        {"relay", [](Snapshot& s) { s.relay = Relay::connecting; }},
        {"mapping", [](Snapshot& s) { s.mapping = Mapping::requesting; }},
        {"mappedListeners", [](Snapshot& s) { s.mappedListeners += 1; }},
        {"upstreamTranslation", [](Snapshot& s) { s.upstreamTranslation = false; }},
        {"localConnections", [](Snapshot& s) { s.localConnections += 1; }},
        {"directConnections", [](Snapshot& s) { s.directConnections += 1; }},
        {"directTCPConnections 0 against 1", [](Snapshot& s) { s.directTCPConnections = 0; }},
        {"directUDP4Connections absent", [](Snapshot& s) { s.directUDP4Connections = std::nullopt; }},
        {"directUDP6Connections", [](Snapshot& s) { s.directUDP6Connections = 2; }},
        {"relayConnections", [](Snapshot& s) { s.relayConnections += 1; }},
        {"otherConnections", [](Snapshot& s) { s.otherConnections += 1; }},
        {"cleanupUnconfirmed", [](Snapshot& s) { s.cleanupUnconfirmed = true; }},
        {"uptime absent", [](Snapshot& s) { s.lastConnectionActivityUptime = std::nullopt; }},
        {"uptime slightly later", [](Snapshot& s) { s.lastConnectionActivityUptime = 1234.5000001; }},
    };
    // The last entry moves the uptime by 0.0000001. Near 1234.5 neighbouring floats are about
    // 0.0001 apart, so the difference would vanish if the value were narrowed to a float, while a
    // double keeps it.
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        auto changed = sample;
        change(changed);
        // Both operand orders are tried, so a comparison that looked at an optional on one side
        // only would be noticed.
        EXPECT_NE(changed, sample);
        EXPECT_NE(sample, changed);
    }

    // The uptime compares as a double: NaN equals nothing, -0.0 equals 0.0.
    auto notANumber = sample;
    notANumber.lastConnectionActivityUptime = connectivityNaN;
    // Comparing the object with itself rules out a shortcut by address: the same object must still
    // be unequal to itself.
    EXPECT_NE(notANumber, notANumber);
    auto zero = sample, negativeZero = sample;
    zero.lastConnectionActivityUptime = 0.0;
    negativeZero.lastConnectionActivityUptime = -0.0;
    // Equal snapshots can therefore differ in their bits, so a byte comparison could not stand in
    // for this operator.
    EXPECT_EQ(zero, negativeZero);
}

// The expected JSON keys, one for each field, shared by the encoding, Python and decoding tests.
// Their order here carries no meaning, as the Python test sorts a copy and the others loop over
// them. A new optional field also has to be added to the keys skipped in the decoding test.
const std::vector<std::string> connectivityKeys{"process",
                                                "revision",
                                                "isRunning",
                                                "relay",
                                                "mapping",
                                                "providers",
                                                "mappedListeners",
                                                "upstreamTranslation",
                                                "localConnections",
                                                "directConnections",
                                                "directTCPConnections",
                                                "directUDP4Connections",
                                                "directUDP6Connections",
                                                "relayConnections",
                                                "otherConnections",
                                                "cleanupUnconfirmed",
                                                "lastConnectionActivityUptime"};

TEST(LinkConnectivitySnapshotTest, EncodesEveryFieldUnderItsNameAndLeavesAbsentOptionalsOut) {
    const auto json = coding::encode(connectivityRunningSample());
    ASSERT_TRUE(json.is_object());
    // The size check together with the lookups below rules out extra keys: seventeen members, all
    // seventeen of them expected.
    EXPECT_EQ(json.size(), connectivityKeys.size());
    for (const auto& key : connectivityKeys) EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_EQ(json.at("process"), "6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E");
    EXPECT_EQ(json.at("revision"), 42);
    EXPECT_EQ(json.at("isRunning"), true);
    EXPECT_EQ(json.at("relay"), "standingBy");
    EXPECT_EQ(json.at("mapping"), "installed");
    EXPECT_EQ(json.at("providers"), coding::JSON::array({"natPMP", "upnp"}));
    EXPECT_EQ(json.at("lastConnectionActivityUptime"), 1234.5);

    const Snapshot bare(connectivityProcess, 1, false, Relay::inactive, Mapping::inactive, {}, 0, false, 0, 0, 0, 0,
                        false);
    const auto bareJSON = coding::encode(bare);
    // Seventeen keys less the four absent optionals leaves 13; an absent value is left out
    // altogether and not written as null.
    EXPECT_EQ(bareJSON.size(), 13u);
    for (const auto* key :
         {"directTCPConnections", "directUDP4Connections", "directUDP6Connections", "lastConnectionActivityUptime"})
        EXPECT_FALSE(bareJSON.contains(key)) << key;
    // An empty list is still written, because providers is a required key and decoding refuses a
    // document without it.
    EXPECT_EQ(bareJSON.at("providers"), coding::JSON::array());
    EXPECT_EQ(coding::decode<Snapshot>(bareJSON), bare);

    // JSON has no NaN or infinity: such an uptime cannot be written.
    auto unwritable = connectivityRunningSample();
    // Set without a call to validated(), so it is the encoder itself that has to refuse the value.
    unwritable.lastConnectionActivityUptime = connectivityInfinity;
    EXPECT_THROW(coding::encode(unwritable), coding::EncodingError);
}

TEST(LinkConnectivitySnapshotTest, PythonReadsTheEncodedObjectWithTheSameSeventeenKeys) {
    // The sample must have its optional fields present, since an absent one would drop its key and
    // the comparison with the full list would fail.
    const auto sample = connectivityRunningSample();
    const auto document = coding::encode(sample).dump();
    // Python's own reader reports the keys and JSON types it sees and writes
    // the object back in its own layout, which must decode to the same value.
    auto result = testing::runProcess(
        {"/usr/bin/python3", "-c",
         "import json,sys\n"
         "d=json.load(sys.stdin)\n"
         "print(json.dumps({'keys':sorted(d),'types':{k:type(v).__name__ for k,v in d.items()},'object':d}))\n"},
        document);
    // This has to stop the test, because after a failed run the output may be empty or cut short,
    // and parsing it would hide the real cause.
    ASSERT_EQ(result.exitCode, 0);
    const auto reply = coding::JSON::parse(result.output);

    auto expectedKeys = connectivityKeys;
    // Python's sorted() and std::sort agree because the keys are plain ASCII, where code point
    // order and byte order are the same.
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(reply.at("keys").get<std::vector<std::string>>(), expectedKeys);
    // Python reports the exact type name, so a flag shows as bool although bool is a subclass of
    // int there. A flag written as 1 or a count written as 3.0 would change the name and fail.
    const std::map<std::string, std::string> expectedTypes{{"process", "str"},
                                                           {"revision", "int"},
                                                           {"isRunning", "bool"},
                                                           {"relay", "str"},
                                                           {"mapping", "str"},
                                                           {"providers", "list"},
                                                           {"mappedListeners", "int"},
                                                           {"upstreamTranslation", "bool"},
                                                           {"localConnections", "int"},
                                                           {"directConnections", "int"},
                                                           {"directTCPConnections", "int"},
                                                           {"directUDP4Connections", "int"},
                                                           {"directUDP6Connections", "int"},
                                                           {"relayConnections", "int"},
                                                           {"otherConnections", "int"},
                                                           {"cleanupUnconfirmed", "bool"},
                                                           {"lastConnectionActivityUptime", "float"}};
    // The extra parentheses keep the comma between the map's template arguments from being read as
    // a separator of macro arguments.
    EXPECT_EQ((reply.at("types").get<std::map<std::string, std::string>>()), expectedTypes);
    EXPECT_EQ(coding::decode<Snapshot>(reply.at("object")), sample);
}

struct ConnectivityDecodingRow {
    std::string label;
    // Receives the whole document, so a row can erase a key, replace a value or turn the object
    // into an array.
    std::function<void(coding::JSON&)> change;
    /// The value the changed document decodes to; nothing when decoding fails.
    std::optional<Snapshot> decoded;
};

TEST(LinkConnectivitySnapshotTest, DecodingTakesOptionalKeysAsAbsentAndRefusesMissingOrMistypedValues) {
    const auto sample = connectivityRunningSample();
    // The key is captured by copy because the returned lambda runs later, when the argument no
    // longer exists.
    const auto remove = [](std::string key) { return [=](coding::JSON& json) { json.erase(key); }; };
    // Replaces the value of an existing key or adds a new one, which is how the unknown
    // futureField gets in.
    const auto set = [](std::string key, coding::JSON value) { return [=](coding::JSON& json) { json[key] = value; }; };
    const auto sampleWith = [&](std::function<void(Snapshot&)> change) {
        auto snapshot = sample;
        change(snapshot);
        return snapshot;
    };

    // Several rows form contrasts. Null reads as absent for the optional uptime but is refused for
    // the required cleanupUnconfirmed. The integer 0 is taken as a floating-point uptime, while
    // 1.5 is refused for a count and 1 for a flag. Enum names must match in letter case; the
    // process UUID need not. The table is not const because more rows are appended below.
    std::vector<ConnectivityDecodingRow> rows{
        {"unchanged", [](coding::JSON&) {}, sample},
        {"all four optional keys missing",
         [](coding::JSON& json) {
             for (const auto* key : {"directTCPConnections", "directUDP4Connections", "directUDP6Connections",
                                     "lastConnectionActivityUptime"})
                 json.erase(key);
         },
         sampleWith([](Snapshot& s) {
             s.directTCPConnections = s.directUDP4Connections = s.directUDP6Connections = std::nullopt;
             s.lastConnectionActivityUptime = std::nullopt;
         })},
        {"directTCPConnections missing", remove("directTCPConnections"),
         sampleWith([](Snapshot& s) { s.directTCPConnections = std::nullopt; })},
        {"directUDP4Connections missing", remove("directUDP4Connections"),
         sampleWith([](Snapshot& s) { s.directUDP4Connections = std::nullopt; })},
        {"directUDP6Connections missing", remove("directUDP6Connections"),
         sampleWith([](Snapshot& s) { s.directUDP6Connections = std::nullopt; })},
        {"lastConnectionActivityUptime missing", remove("lastConnectionActivityUptime"),
         sampleWith([](Snapshot& s) { s.lastConnectionActivityUptime = std::nullopt; })},
        {"lastConnectionActivityUptime null", set("lastConnectionActivityUptime", nullptr),
         sampleWith([](Snapshot& s) { s.lastConnectionActivityUptime = std::nullopt; })},
        {"uptime written as an integer", set("lastConnectionActivityUptime", 0),
         sampleWith([](Snapshot& s) { s.lastConnectionActivityUptime = 0.0; })},
        {"process in lower case", set("process", "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e"), sample},
        {"an unknown key", set("futureField", 1), sample},
        {"providers out of order and duplicated", set("providers", {"pcp", "pcp"}), sampleWith([](Snapshot& s) {
             // Both entries survive, as decoding does not merge repeats even though validated()
             // would refuse them.
             s.providers = {Provider::pcp, Provider::pcp};
         })},
        {"counters out of range (not judged)", set("localConnections", 1000),
         sampleWith([](Snapshot& s) { s.localConnections = 1000; })},
        {"mapping \"installed\"", set("mapping", "installed"), sample},
        {"mapping \"Installed\"", set("mapping", "Installed"), std::nullopt},
        {"mapping \"INSTALLED\"", set("mapping", "INSTALLED"), std::nullopt},
        {"relay \"standingby\"", set("relay", "standingby"), std::nullopt},
        {"provider \"UPnP\"", set("providers", {"UPnP"}), std::nullopt},
        {"provider \"upnpPinhole\"", set("providers", {"upnpPinhole"}), std::nullopt},
        {"providers as one string", set("providers", "pcp"), std::nullopt},
        {"process not a UUID", set("process", "not-a-uuid"), std::nullopt},
        {"revision as text", set("revision", "42"), std::nullopt},
        {"revision negative", set("revision", -1), std::nullopt},
        {"isRunning as a number", set("isRunning", 1), std::nullopt},
        {"localConnections with a fraction", set("localConnections", 1.5), std::nullopt},
        {"directTCPConnections as text", set("directTCPConnections", "1"), std::nullopt},
        {"uptime as text", set("lastConnectionActivityUptime", "0"), std::nullopt},
        {"cleanupUnconfirmed null", set("cleanupUnconfirmed", nullptr), std::nullopt},
        {"not an object", [](coding::JSON& json) { json = coding::JSON::array(); }, std::nullopt},
    };
    for (const auto& key : connectivityKeys) {
        // These prefixes pick out the four optional keys. They must not be shortened to "direct",
        // because directConnections is required and needs its own row; 17 - 4 = 13 rows are added.
        if (key.starts_with("directTCP") || key.starts_with("directUDP") || key.starts_with("lastConnection")) continue;
        rows.push_back({key + " missing", remove(key), std::nullopt});
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto json = coding::encode(sample);
        row.change(json);
        // Passing through text makes each row exercise the parser as well as the conversion from
        // JSON to a snapshot.
        const auto text = json.dump();
        if (row.decoded) {
            EXPECT_EQ(coding::decodeJSON<Snapshot>(text, 4096), *row.decoded);
        } else {
            EXPECT_THROW(coding::decodeJSON<Snapshot>(text, 4096), coding::DecodingError);
        }
    }
}

TEST(WorkerControlErrorTest, IsItsCaseNamesAndReadsNoOtherString) {
    EXPECT_EQ(connectivityCaseNames<WorkerControlError>(),
              (std::vector<std::string_view>{"unavailable", "approvalRequired", "invalidRequest", "pausePending",
                                             "storageFailure"}));
    // Takes each case to its name, to JSON and back. A new case is picked up here without an edit,
    // but the literal list above has to be extended by hand.
    for (auto error : allCases<WorkerControlError>()) {
        SCOPED_TRACE(caseName(error));
        EXPECT_EQ(caseNamed<WorkerControlError>(caseName(error)), error);
        const auto json = coding::encode(error);
        EXPECT_EQ(json, std::string(caseName(error)));
        EXPECT_EQ(coding::decode<WorkerControlError>(json), error);
        // EXPECT_STREQ compares the characters, where EXPECT_EQ on two C strings would compare
        // addresses. The name is copied into a std::string to get a terminated string, and that
        // temporary lives until the statement ends.
        EXPECT_STREQ(WorkerControlFailure(error).what(), std::string(caseName(error)).c_str());
    }
    // Near misses in letter case or with a trailing space are refused, so matching is exact,
    // without trimming or case folding.
    for (const std::string unknown : {"pauseNow", "InvalidRequest", "invalidrequest", "invalidRequest ", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(caseNamed<WorkerControlError>(unknown), std::nullopt);
        EXPECT_THROW(coding::decode<WorkerControlError>(coding::JSON(unknown)), coding::DecodingError);
    }
    // 2 would be a valid position among the five cases, but a case is read from its string and not
    // from a number.
    EXPECT_THROW(coding::decode<WorkerControlError>(coding::JSON(2)), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
