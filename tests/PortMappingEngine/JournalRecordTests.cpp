/*
 * Checks how a journal record and its provider ownership turn into JSON and text, and what reading
 * them back accepts. Most tests take the shared example record, change one part and compare exact
 * strings, so a renamed member, another member order or a reworded error fails here. Reading
 * ignores unknown members but is strict about types, addresses and having exactly one ownership
 * case. The remaining tests guard the printed forms, which must not give away nonces, device
 * identities or the network fingerprint.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "PortMappingEngine/JournalRecord.hpp"

#include "tests/PortMappingEngine/JournalTesting.hpp"

namespace vantely {
namespace {

using coding::JSON;
using testing::exampleJournalRecord;
using testing::exampleJournalRecordText;
using testing::parsedAddress;

// Both directions are checked against the same fixed text, so a matching mistake in the writer and
// the reader cannot cancel out as it could in a plain round trip.
TEST(JournalRecord, TheExampleRecordIsWrittenInItsFileFormAndReadBack) {
    auto record = exampleJournalRecord();
    EXPECT_EQ(coding::canonicalJSON(record), exampleJournalRecordText);
    EXPECT_EQ(coding::decodeJSON<JournalRecord>(exampleJournalRecordText, 4096), record);
    EXPECT_EQ(record.description(), "3F2A9C1E mapping-7 system tcp 192.168.1.20:40001 via 192.168.1.1%en0 installed");
}

// Equal records need equal hashes, or a hashed container would miss a record that was read back.
// Writing the decoded record again must also give the same text, which shows that the written form
// is stable.
TEST(JournalRecord, GeneratedRecordsReadBackEqualInEveryFieldWithEqualHashes) {
    testing::JournalRecordGenerator generator(41);
    for (int index = 0; index < 500; ++index) {
        auto record = generator.next();
        auto text = coding::canonicalJSON(record);
        auto decoded = coding::decodeJSON<JournalRecord>(text, 1 << 16);
        ASSERT_EQ(decoded, record) << text;
        EXPECT_EQ(std::hash<JournalRecord>{}(decoded), std::hash<JournalRecord>{}(record)) << text;
        EXPECT_EQ(coding::canonicalJSON(decoded), text);
    }
}

TEST(JournalRecord, OptionalMembersAreLeftOutWhenAbsent) {
    auto fresh = testing::intendedJournalRecord(testing::journalOperation(1), 100);
    auto json = coding::encode(fresh);
    // An absent optional leaves no key at all, not a null one; reading accepts both, as the null
    // case further down shows.
    EXPECT_FALSE(json.contains("granted"));
    EXPECT_FALSE(json.contains("expiryBound"));
    fresh.granted = JournalRecord::Granted{5, 6};
    fresh.expiryBound = JournalDate{7.5};
    json = coding::encode(fresh);
    EXPECT_EQ(json["granted"], (JSON{{"externalPort", 5}, {"lifetime", 6}}));
    EXPECT_EQ(json["expiryBound"], 7.5);
}

/// A change to the example's JSON and what reading it gives: the error's
/// kind and text (with its member path), or a check of the record read.
struct RecordReadingCase {
    const char* label;
    std::function<void(JSON&)> change;
    // Null when the record must read; otherwise the kind's name, a space and the error's text,
    // such as "dataCorrupted domain: router: not an address".
    const char* failure;
    // Runs only after a successful read, so the refusing cases leave it null.
    std::function<void(const JournalRecord&)> check;
};

// Replaces the whole member, so the example's own case key does not stay beside the new one and
// add to the key count.
void setRecordOwnership(JSON& json, JSON ownership) { json["ownership"] = std::move(ownership); }

TEST(JournalRecord, ReadsAndRefusesTheEdgesOfItsForm) {
    const RecordReadingCase cases[] = {
        {"a null grant and bound are absent, and stay out when written again",
         [](JSON& json) {
             json["granted"] = nullptr;
             json["expiryBound"] = nullptr;
         },
         nullptr,
         [](const JournalRecord& record) {
             EXPECT_FALSE(record.granted);
             EXPECT_FALSE(record.expiryBound);
             EXPECT_EQ(coding::canonicalJSON(record).find("granted"), std::string::npos);
         }},
        {"unknown members are ignored", [](JSON& json) { json["comment"] = "x"; }, nullptr,
         [](const JournalRecord& record) { EXPECT_EQ(record, exampleJournalRecord()); }},
        {"natPMP with an empty payload",
         [](JSON& json) { setRecordOwnership(json, {{"natPMP", JSON::object()}}); }, nullptr,
         [](const JournalRecord& record) {
             EXPECT_EQ(record.ownership, ProviderOwnership{ProviderOwnership::NATPMP{}});
         }},
        {"systemDNSSD whose payload holds another member",
         [](JSON& json) { setRecordOwnership(json, {{"systemDNSSD", {{"extra", 1}}}}); }, nullptr,
         [](const JournalRecord& record) {
             // Unknown members are ignored inside a payload too, so `extra` neither fails the read
             // nor shows in the result.
             EXPECT_EQ(record.ownership, ProviderOwnership{ProviderOwnership::SystemDNSSD{}});
         }},
        {"pcp beside a member of another name",
         [](JSON& json) {
             // `other` is no known case name and is not counted, which leaves exactly one key,
             // `pcp`. With two known names, as when pcp and natPMP are given at once, the count is
             // two and the read fails.
             setRecordOwnership(json, {{"pcp", {{"version", 2}, {"nonceHigh", 3}, {"nonceLow", 4}}}, {"other", 1}});
         },
         nullptr,
         [](const JournalRecord& record) {
             EXPECT_EQ(record.ownership, ProviderOwnership{(ProviderOwnership::PCP{2, 3, 4})});
         }},
        {"pcp of version 7, which only the file refuses",
         [](JSON& json) {
             // Reading a single record puts no such limit on the version, and the label is built
             // from the number as it stands. The range is checked when a whole journal file is
             // decoded, where the journal file tests see versions 0 and 3 refused.
             setRecordOwnership(json, {{"pcp", {{"version", 7}, {"nonceHigh", 0}, {"nonceLow", 0}}}});
         },
         nullptr, [](const JournalRecord& record) { EXPECT_EQ(record.ownership.providerLabel(), "pcp-v7"); }},
        {"an empty ownership", [](JSON& json) { setRecordOwnership(json, JSON::object()); },
         "typeMismatch ownership: Invalid number of keys found, expected one.", nullptr},
        {"pcp and natPMP at once",
         [](JSON& json) {
             setRecordOwnership(json, {{"pcp", {{"version", 2}, {"nonceHigh", 3}, {"nonceLow", 4}}},
                                 {"natPMP", JSON::object()}});
         },
         "typeMismatch ownership: Invalid number of keys found, expected one.", nullptr},
        {"a case member that is no object", [](JSON& json) { setRecordOwnership(json, {{"natPMP", 1}}); },
         "typeMismatch ownership: natPMP: Expected an object but found number.", nullptr},
        {"a router with a leading zero", [](JSON& json) { json["domain"]["router"] = "192.168.01.1"; },
         "dataCorrupted domain: router: not an address", nullptr},
        {"a router out of range", [](JSON& json) { json["domain"]["router"] = "300.1.1.1"; },
         "dataCorrupted domain: router: not an address", nullptr},
        {"an IPv6 router is written back as read", [](JSON& json) { json["domain"]["router"] = "fe80::1"; }, nullptr,
         [](const JournalRecord& record) { EXPECT_EQ(coding::encode(record)["domain"]["router"], "fe80::1"); }},
        {"transport 17 is udp", [](JSON& json) { json["domain"]["transport"] = 17; }, nullptr,
         [](const JournalRecord& record) { EXPECT_EQ(record.domain.transport, TransportProtocol::udp); }},
        {"transport 4", [](JSON& json) { json["domain"]["transport"] = 4; },
         "dataCorrupted domain: transport: unknown protocol 4", nullptr},
        {"internal port 65536", [](JSON& json) { json["domain"]["internalPort"] = 65536; },
         "dataCorrupted domain: internalPort: Number 65536 does not fit.", nullptr},
        {"a lifetime with a fraction", [](JSON& json) { json["requestedLifetime"] = 1.5; },
         "typeMismatch requestedLifetime: Expected an integer but found number.", nullptr},
        {"a state of another case", [](JSON& json) { json["state"] = "Installed"; },
         "dataCorrupted state: Cannot initialize from invalid case \"Installed\".", nullptr},
        {"an operation that is no UUID", [](JSON& json) { json["operation"] = "3F2A9C1E"; },
         "dataCorrupted operation: Attempted to decode UUID from invalid UUID string.", nullptr},
        {"a missing member", [](JSON& json) { json.erase("updatedAt"); },
         "keyNotFound No value associated with key \"updatedAt\".", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Parsed anew for each case, so one case's change cannot reach the next.
        auto json = JSON::parse(exampleJournalRecordText);
        c.change(json);
        try {
            auto record = coding::decode<JournalRecord>(json);
            if (c.failure) ADD_FAILURE() << "read, not refused";
            if (c.check) c.check(record);
        } catch (const coding::DecodingError& error) {
            // A case that should read expects the empty string here, so an unexpected error fails
            // and shows its text. For transport 4 the kind's name `dataCorrupted`, a space and the
            // error's text join into the string in the table.
            EXPECT_EQ(std::string(caseName(error.kind())) + " " + error.what(), c.failure ? c.failure : "");
        }
    }
}

// The names are the ones the `state` member holds in the file, so changing one would make journals
// already written unreadable.
TEST(JournalRecord, OnlyTheInstalledStateIsResolvedAndStatesAreNamedExactly) {
    const std::pair<const char*, bool> states[] = {
        {"intended", true}, {"installed", false}, {"sideEffectUncertain", true}, {"cleanupPending", true}};
    auto record = exampleJournalRecord();
    for (const auto& [name, unresolved] : states) {
        auto state = caseNamed<JournalRecord::State>(name);
        ASSERT_TRUE(state) << name;
        EXPECT_EQ(caseName(*state), name);
        record.state = *state;
        EXPECT_EQ(record.isUnresolved(), unresolved) << name;
    }
    EXPECT_FALSE(caseNamed<JournalRecord::State>("Installed"));
}

TEST(ProviderOwnership, ThePCPCaseKeepsTheNonceHalvesAndOnlyItHasANonce) {
    // The halves are uneven: 64 bits high and 32 bits low, together the 96 bits of a PCP mapping
    // nonce. Their digits differ, so swapped or shortened halves would not compare equal.
    PCPNonce nonce{0x0123456789abcdefull, 0xfedcba98u};
    auto pcp = ProviderOwnership::pcp(PCPVersion::v1, nonce);
    EXPECT_EQ(pcp, ProviderOwnership{(ProviderOwnership::PCP{1, 0x0123456789abcdefull, 0xfedcba98u})});
    EXPECT_EQ(pcp.pcpNonce(), nonce);
    EXPECT_EQ(pcp.providerLabel(), "pcp-v1");
    EXPECT_EQ(ProviderOwnership::pcp(PCPVersion::v2, nonce).providerLabel(), "pcp-v2");
    // The other ownerships return nothing rather than a zero nonce, so a caller can tell a missing
    // nonce from a real one.
    for (ProviderOwnership other : {ProviderOwnership{ProviderOwnership::NATPMP{}},
                                    ProviderOwnership{ProviderOwnership::UPnPPortMapping{}},
                                    ProviderOwnership{ProviderOwnership::UPnPPinhole{}},
                                    ProviderOwnership{ProviderOwnership::SystemDNSSD{}}})
        EXPECT_FALSE(other.pcpNonce()) << other;
}

TEST(ProviderOwnership, PrintsItsProviderAndNothingOfItsPayload) {
    UPnPDeviceIdentity device{"uuid:device-secret", "/ctl-secret", "urn:service-secret"};
    const std::pair<ProviderOwnership, const char*> cases[] = {
        {{ProviderOwnership::PCP{2, 81985529216486895ull, 4275878552u}}, "pcp-v2(redacted)"},
        {{ProviderOwnership::NATPMP{}}, "natpmp(redacted)"},
        {{ProviderOwnership::UPnPPortMapping{device, 40001, "marker-secret"}}, "upnp(redacted)"},
        {{ProviderOwnership::UPnPPinhole{device, 4242}}, "upnp-pinhole(redacted)"},
        {{ProviderOwnership::SystemDNSSD{}}, "system(redacted)"},
    };
    for (const auto& [ownership, text] : cases) {
        EXPECT_EQ(ownership.description(), text);
        std::ostringstream printed;
        printed << ownership;
        EXPECT_EQ(printed.str(), text);
        EXPECT_EQ(ownership.debugView(),
                  (std::vector<std::pair<std::string, std::string>>{{"provider", ownership.providerLabel()}}));
    }
}

TEST(JournalRecord, ItsTextFormsNameNeitherSecretsNorTheNetwork) {
    UPnPDeviceIdentity device{"uuid:device-secret", "/ctl-secret", "urn:service-secret"};
    const ProviderOwnership ownerships[] = {
        {ProviderOwnership::PCP{2, 81985529216486895ull, 4275878552u}},
        {ProviderOwnership::UPnPPortMapping{device, 40001, "marker-secret"}},
        {ProviderOwnership::UPnPPinhole{device, 4242}},
    };
    // The first two are the nonce halves 0x0123456789abcdef and 0xfedcba98 in decimal, as a stream
    // would print them; `secret` covers the device parts and the marker, and 4242 the pinhole. The
    // port 40001 is not listed, because the description shows the same number as the mapping's
    // internal port.
    const char* secrets[] = {"81985529216486895", "4275878552", "secret", "4242", "fingerprint-secret"};
    for (const auto& ownership : ownerships) {
        auto record = exampleJournalRecord();
        record.ownership = ownership;
        record.fingerprint = NetworkFingerprint{"fingerprint-secret"};
        std::ostringstream printed;
        printed << record;
        std::string texts = record.description() + "\n" + printed.str() + "\n" + ownership.description();
        for (const auto& [name, value] : record.debugView()) texts += "\n" + name + "=" + value;
        for (const char* secret : secrets)
            EXPECT_EQ(texts.find(secret), std::string::npos) << secret << " in " << texts;
    }
    // The list is compared whole, so a new debug entry fails here until it is added. The
    // fingerprint has no entry, and the ownership shows up only as its provider.
    std::vector<std::string> names;
    for (const auto& [name, value] : exampleJournalRecord().debugView()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"operation", "mapping", "provider", "domain", "state", "granted",
                                               "expiryBound", "updatedAt"}));
}

TEST(JournalRecord, AnIPv6DomainIsDescribedWithoutBrackets) {
    auto record = exampleJournalRecord();
    // In order: router, interface, internal address, transport and internal port. The port follows
    // the last colon, so `2001:db8::20:40001` means port 40001 on `2001:db8::20`; without brackets
    // the text is for people and not a form to parse.
    record.domain = {parsedAddress("fe80::1"), "en0", parsedAddress("2001:db8::20"), TransportProtocol::udp, 40001};
    record.state = JournalRecord::State::cleanupPending;
    EXPECT_EQ(record.description(), "3F2A9C1E mapping-7 system udp 2001:db8::20:40001 via fe80::1%en0 cleanupPending");
}

}  // namespace
}  // namespace vantely
