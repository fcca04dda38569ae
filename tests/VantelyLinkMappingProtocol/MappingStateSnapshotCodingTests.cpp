/*
 * Checks that mapping state snapshots survive the trip through their JSON form and that malformed
 * documents are refused. The table test encodes the full sample once, edits a copy of that JSON
 * for each row, and compares the decoded result with an equally edited snapshot or requires a
 * DecodingError. The remaining tests look at the written text itself, at text that is not UTF-8,
 * and at the equality on which the table's comparisons rest. Rows address listeners and gaps by
 * index, so they depend on the order in the samples.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/VantelyLinkMappingProtocol/MappingWireSamples.hpp"

namespace vantely {
namespace {

using coding::JSON;
using mapping_wire_testing::emptySnapshot;
using mapping_wire_testing::fullSnapshot;
using Phase = ListenerMapping::Phase;
using Pointer = JSON::json_pointer;

constexpr std::string_view snapshotOneKeyText = "Invalid number of keys found, expected one.";

/// The full sample's document with one change; it decodes to the full sample
/// with `expectedChange` applied, or fails when there is none.
struct SnapshotRow {
    const char* label;
    std::function<void(JSON&)> change;
    std::function<void(MappingStateSnapshot&)> expectedChange;
    // Set where the failure must come from counting the known case names in an object, rather than
    // from a bad value.
    bool oneKeyFailure = false;
};

// Subscripting with a pointer creates a missing last member, so the same helper both replaces
// values and adds new ones such as "/zz". Only the path's address is captured, so pass a string
// literal.
std::function<void(JSON&)> setting(const char* path, JSON value) {
    return [path, value](JSON& document) { document[Pointer(path)] = value; };
}

// Erasing goes through the parent object: "/network" has the whole document as its parent and
// "network" as the key to erase.
std::function<void(JSON&)> removing(const char* path) {
    return [path](JSON& document) {
        Pointer pointer(path);
        document[pointer.parent_pointer()].erase(pointer.back());
    };
}

// A callable that does nothing, which still marks a row as one that must decode; nullptr marks one
// that must fail.
const auto unchanged = [](MappingStateSnapshot&) {};

// Works only while listener 0 is in the Installed phase, as in the full sample; std::get throws
// for another phase.
MappingEndpoint& installedEndpoint(MappingStateSnapshot& snapshot) {
    return std::get<Phase::Installed>(snapshot.listeners[0].phase.value).value;
}

TEST(MappingStateSnapshotCoding, DecodesOrRefusesWholeDocuments) {
    // 2^53 + 1 = 9007199254740993 is the first whole number a double cannot hold, so a decoder
    // going through double would yield a value one too low.
    const std::uint64_t above53 = (std::uint64_t{1} << 53) + 1;
    const std::string lowerInstance = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    // In objects that stand for a case, only known names count: "lost" beside "zz" is one and
    // decodes, "gone" alone is none, and "lost" with "fenced" is two; the last two fail with the
    // one-key message. Numeric rows sit at the edges of their types: 65536 is one past a 16-bit
    // port, 2^32 one past the lifetime, and 2^63 one past a signed 64-bit count.
    const SnapshotRow rows[] = {
        {"as written", [](JSON&) {}, unchanged},
        {"unknown members", setting("/zz", JSON::array()), unchanged},
        {"lower-case instance", setting("/instance", lowerInstance), unchanged},
        {"malformed instance", setting("/instance", "6f9619ff"), nullptr},
        {"no network", removing("/network"), [](auto& s) { s.network.reset(); }},
        {"network null", setting("/network", nullptr), [](auto& s) { s.network.reset(); }},
        {"eligible", setting("/network", {{"eligible", JSON::object()}}),
         [](auto& s) { s.network = NetworkCondition{NetworkCondition::Eligible{}}; }},
        {"eligible null", setting("/network", {{"eligible", nullptr}}), nullptr},
        {"eligible a string", setting("/network", {{"eligible", "x"}}), nullptr},
        {"eligible an array", setting("/network", {{"eligible", JSON::array()}}), nullptr},
        {"network without a case", setting("/network", JSON::object()), nullptr, true},
        {"ineligible beside another member", setting("/network", {{"ineligible", {{"_0", "tunnel"}}}, {"zz", 1}}),
         [](auto& s) { s.network = NetworkCondition{NetworkCondition::Ineligible{IneligibleReason::tunnel}}; }},
        {"lost and fenced", setting("/listeners/1/phase", {{"lost", JSON::object()}, {"fenced", JSON::object()}}),
         nullptr, true},
        {"phase of other names only", setting("/listeners/1/phase", {{"gone", JSON::object()}}), nullptr, true},
        {"lost beside another member", setting("/listeners/1/phase", {{"lost", JSON::object()}, {"zz", 1}}),
         [](auto& s) { s.listeners[1].phase = Phase{Phase::Lost{}}; }},
        {"installed without payload", setting("/listeners/0/phase/installed", JSON::object()), nullptr},
        {"unavailable without payload", setting("/listeners/3/phase/unavailable", {{"x", "conflict"}}), nullptr},
        {"payload beside other members", setting("/listeners/3/phase/unavailable/zz", 1), unchanged},
        {"reason in other letter case", setting("/gaps/0/failures/0/reason", "PermissionDenied"), nullptr},
        {"upstream in other letter case", setting("/listeners/0/phase/installed/_0/upstream", "CarrierGradeNAT"),
         nullptr},
        {"upstream null", setting("/listeners/0/phase/installed/_0/upstream", nullptr),
         [](auto& s) { installedEndpoint(s).upstream.reset(); }},
        {"listener port 65536", setting("/listeners/0/listener/port", 65536), nullptr},
        {"endpoint port -1", setting("/listeners/0/phase/installed/_0/port", -1), nullptr},
        {"lifetime 2^32", setting("/listeners/0/phase/installed/_0/lifetime", std::uint64_t{1} << 32), nullptr},
        {"lifetime 2^32-1", setting("/listeners/0/phase/installed/_0/lifetime", 4294967295u),
         [](auto& s) { installedEndpoint(s).lifetime = 4294967295u; }},
        {"revision -1", setting("/revision", -1), nullptr},
        {"revision above 2^53", setting("/revision", above53), [&](auto& s) { s.revision = above53; }},
        {"revision with a fraction", setting("/revision", 2.0), nullptr},
        {"unresolved domains 2^63", setting("/unresolvedDomains", std::uint64_t{1} << 63), nullptr},
        {"service in other letter case", setting("/service", "Following"), nullptr},
        {"empty gaps", setting("/gaps", JSON::array()), [](auto& s) { s.gaps.clear(); }},
        {"missing gaps", removing("/gaps"), nullptr},
        {"gaps null", setting("/gaps", nullptr), nullptr},
        {"missing policy", removing("/policy"), nullptr},
    };
    const auto written = JSON::parse(encodeMappingStateSnapshot(fullSnapshot()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto document = written;
        row.change(document);
        // An empty std::function, made from nullptr in the table, tests false and sends the row to
        // the failure branch.
        if (row.expectedChange) {
            auto expected = fullSnapshot();
            row.expectedChange(expected);
            EXPECT_EQ(decodeMappingStateSnapshot(document.dump()), expected);
            continue;
        }
        // Only DecodingError is caught, so a refusal by another exception type escapes the loop
        // and fails the test.
        try {
            (void)decodeMappingStateSnapshot(document.dump());
            ADD_FAILURE() << "decoded";
        } catch (const coding::DecodingError& error) {
            // The message names the path to the failing member before the failure itself.
            if (row.oneKeyFailure) {
                EXPECT_TRUE(std::string_view(error.what()).ends_with(snapshotOneKeyText));
            }
        }
    }
}

TEST(MappingStateSnapshotCoding, AbsentOptionalsAreLeftOutAnd64BitValuesAreExact) {
    auto snapshot = fullSnapshot();
    snapshot.network = NetworkCondition{NetworkCondition::Eligible{}};
    // Only the provider and port keep values here, which is why the written endpoint below must
    // have exactly two members.
    installedEndpoint(snapshot) = {MappingProviderKind::system, std::nullopt, 1, std::nullopt, std::nullopt};
    const auto document = encodeMappingStateSnapshot(snapshot);
    const auto written = JSON::parse(document);
    EXPECT_EQ(written["network"].dump(), R"({"eligible":{}})");
    EXPECT_EQ(written[Pointer("/listeners/0/phase/installed/_0")], JSON::parse(R"({"provider":"system","port":1})"));
    // The second gap has an empty failure list and two absent optionals; a size of two shows that
    // the empty list is still written.
    EXPECT_EQ(written[Pointer("/gaps/1")].size(), 2u);
    // The raw text is searched so that the digits are checked as written, without a JSON parser's
    // number handling in between. The values are 2^64 - 1 and -2^63.
    EXPECT_NE(document.find(R"("revision":18446744073709551615)"), std::string::npos);
    EXPECT_NE(document.find(R"("unresolvedDomains":-9223372036854775808)"), std::string::npos);
    EXPECT_NE(document.find(R"("instance":"6F9619FF-8B86-D011-B42D-00C04FC964FF")"), std::string::npos);
    EXPECT_EQ(decodeMappingStateSnapshot(document), snapshot);
    EXPECT_EQ(encodeMappingStateSnapshot(emptySnapshot()).find("network"), std::string::npos);
}

TEST(MappingStateSnapshotCoding, TextThatIsNotUTF8IsStillWritten) {
    auto snapshot = emptySnapshot();
    // The byte 0xFF cannot occur in valid UTF-8. It comes back as U+FFFD, the bytes EF BF BD, so
    // this text does not round-trip unchanged.
    snapshot.gaps.push_back({{}, {}, std::nullopt, std::string("Maker \xff")});
    auto decoded = decodeMappingStateSnapshot(encodeMappingStateSnapshot(snapshot));
    EXPECT_EQ(decoded.gaps.at(0).router, "Maker \xef\xbf\xbd");
}

TEST(MappingStateSnapshotEquality, ComparesFieldByFieldInOrder) {
    auto reordered = fullSnapshot();
    // The same listeners in another order make a different snapshot.
    std::swap(reordered.listeners[0], reordered.listeners[1]);
    EXPECT_NE(reordered, fullSnapshot());
    auto withoutLifetime = fullSnapshot();
    installedEndpoint(withoutLifetime).lifetime.reset();
    EXPECT_NE(withoutLifetime, fullSnapshot());
    EXPECT_EQ(fullSnapshot(), fullSnapshot());
}

}  // namespace
}  // namespace vantely
