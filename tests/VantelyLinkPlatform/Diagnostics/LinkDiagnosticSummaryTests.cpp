/*
 * Checks how a diagnostic summary is gathered, encoded and printed, with lambdas standing in for
 * the version, server and policy readers. The table tests vary these sources, the service state or
 * the readiness, run collect, and compare the encoded JSON with the keys a row wants present or
 * absent. The last two tests take a summary with no empty field through its compact and its
 * indented form. Nothing mutable is shared between tests, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using coding::JSON;

// Both are 64 characters, the length of a SHA-256 digest in hex. Only the first passes
// isQualifiedDigest below, so a row gets a readable but unqualified server by returning the
// second.
const std::string summaryQualifiedDigest(64, 'a');
const std::string summaryOtherDigest(64, 'b');

Bytes summaryBytes(std::string_view text) { return bytesOf(text); }

/// Fixed sources: guest sharing on, a qualified server executable, a stored
/// policy with direct TCP off.
DiagnosticSummarySources summaryFixedSources() {
    // The system build is 13 characters and a closing zero, 14 bytes in all. The length has to be
    // given, since a string_view made from a bare literal stops at the first zero.
    return {
        .shortVersion = [] { return std::optional<std::string>("2.3.4"); },
        .buildVersion = [] { return std::optional<std::string>("57"); },
        .systemVersion = [] { return std::array<std::int64_t, 3>{6, 1, 0}; },
        .systemBuild = [] { return std::optional<Bytes>(summaryBytes(std::string_view("#1 SMP Debian\0", 14))); },
        .guestSharingEnabled = [] { return true; },
        .guestServerDigest = [] { return std::optional<std::string>(summaryQualifiedDigest); },
        .isQualifiedDigest = [](std::string_view digest) { return digest == summaryQualifiedDigest; },
        .loadTestPolicy = [] { return TransportTestPolicy{false, true}; },
    };
}

// The lambda keeps the bytes made here, not the view, because a caller may pass a temporary string
// that is gone before collect runs, as the 65-byte row does.
std::function<std::optional<Bytes>()> summarySystemBuildOf(std::string_view raw) {
    return [raw = summaryBytes(raw)] { return std::optional<Bytes>(raw); };
}

/// `expected`'s keys hold its values in `document`, and `absent` keys are missing.
void expectSummaryFields(const JSON& document, const JSON& expected, const std::vector<std::string>& absent) {
    // Keys in neither list go unchecked, while a nested object such as testPolicy has to match
    // whole. ASSERT_TRUE leaves just this helper, before at() could throw on the missing key, and
    // the caller goes on with its next row.
    for (const auto& [key, value] : expected.items()) {
        ASSERT_TRUE(document.contains(key)) << key;
        EXPECT_EQ(document.at(key), value) << key;
    }
    for (const auto& key : absent) EXPECT_FALSE(document.contains(key)) << key;
}

TEST(LinkDiagnosticSummary, EachSourceHasItsFallback) {
    // Exactly 64 bytes, the longest system build that is kept. The limit counts raw bytes,
    // terminator included: these 64 alone come back whole, but with a zero added they make 65 and
    // the summary says unknown.
    const std::string longBuild(64, 'v');
    // Text that is not UTF-8 is treated in two ways. A system build is repaired with one U+FFFD
    // for each broken sequence: one for ff, one for the cut-off e2 82 and one for f0 9f 98, while
    // the whole c3 a9 stays. A version is replaced outright, so 1. followed by ff becomes unknown.
    const struct {
        std::string label;
        std::function<void(DiagnosticSummarySources&)> change;
        JSON expected;
        std::vector<std::string> absent;
    } rows[] = {
        {"as given", [](auto&) {},
         {{"schema", 1}, {"version", "2.3.4"}, {"build", "57"}, {"systemVersion", {6, 1, 0}},
          {"systemBuild", "#1 SMP Debian"}, {"betaAccessEnabled", true}, {"guestSystemQualified", true},
          {"nativeGuestBinarySHA256", summaryQualifiedDigest},
          {"testPolicy", {{"directTCP", false}, {"directUDP", true}}}},
         {"temporarySharingBlocker"}},
        {"flag off, qualified server", [](auto& s) { s.guestSharingEnabled = [] { return false; }; },
         {{"betaAccessEnabled", false}, {"guestSystemQualified", true}, {"temporarySharingBlocker", "betaAccessDisabled"}},
         {}},
        {"flag on, server unreadable", [](auto& s) { s.guestServerDigest = [] { return std::optional<std::string>(); }; },
         {{"guestSystemQualified", false}, {"temporarySharingBlocker", "nativeBinaryUnavailable"}},
         {"nativeGuestBinarySHA256"}},
        {"flag off, server unreadable",
         [](auto& s) {
             // Two reasons to block hold at once here, and the disabled flag wins: the blocker is
             // betaAccessDisabled, where the row above gets nativeBinaryUnavailable from the same
             // missing digest.
             s.guestSharingEnabled = [] { return false; };
             s.guestServerDigest = [] { return std::optional<std::string>(); };
         },
         {{"guestSystemQualified", false}, {"temporarySharingBlocker", "betaAccessDisabled"}},
         {"nativeGuestBinarySHA256"}},
        {"flag on, server not qualified",
         [](auto& s) { s.guestServerDigest = [] { return std::optional<std::string>(summaryOtherDigest); }; },
         {{"guestSystemQualified", false}, {"nativeGuestBinarySHA256", summaryOtherDigest},
          {"temporarySharingBlocker", "nativeBinaryNotQualified"}},
         {}},
        {"system build of 65 bytes",
         [&](auto& s) { s.systemBuild = summarySystemBuildOf(longBuild + std::string(1, '\0')); },
         {{"systemBuild", "unknown"}}, {}},
        {"system build of 64 bytes without a zero", [&](auto& s) { s.systemBuild = summarySystemBuildOf(longBuild); },
         {{"systemBuild", longBuild}}, {}},
        {"system build with a zero inside",
         [](auto& s) { s.systemBuild = summarySystemBuildOf(std::string_view("23A\0junk\0", 9)); },
         {{"systemBuild", "23A"}}, {}},
        {"system build of invalid UTF-8",
         [](auto& s) { s.systemBuild = summarySystemBuildOf(std::string_view("x\xff\xe2\x82y\xc3\xa9\xf0\x9f\x98\0", 11)); },
         {{"systemBuild", "x\xef\xbf\xbd\xef\xbf\xbdy\xc3\xa9\xef\xbf\xbd"}}, {}},
        {"system build empty", [](auto& s) { s.systemBuild = summarySystemBuildOf(""); },
         {{"systemBuild", "unknown"}}, {}},
        {"system build unreadable", [](auto& s) { s.systemBuild = [] { return std::optional<Bytes>(); }; },
         {{"systemBuild", "unknown"}}, {}},
        {"short version not text", [](auto& s) { s.shortVersion = [] { return std::optional<std::string>("1.\xff"); }; },
         {{"version", "unknown"}, {"build", "57"}}, {}},
        {"no versions",
         [](auto& s) {
             s.shortVersion = [] { return std::optional<std::string>(); };
             s.buildVersion = [] { return std::optional<std::string>(); };
         },
         {{"version", "unknown"}, {"build", "unknown"}}, {}},
        {"policy that cannot be loaded",
         [](auto& s) { s.loadTestPolicy = []() -> TransportTestPolicy { throw std::runtime_error("unreadable"); }; },
         {{"testPolicy", {{"directTCP", true}, {"directUDP", true}}}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Fresh sources for each row keep one row's change from reaching the next. The row whose
        // policy loader throws relies on the fixed policy having direct TCP off: directTCP true
        // can then only come from the fallback.
        auto sources = summaryFixedSources();
        row.change(sources);
        const auto document = coding::encode(LinkDiagnosticSummary::collect(std::nullopt, {}, sources));
        expectSummaryFields(document, row.expected, row.absent);
    }
}

const UUID summaryProcess = *UUID::parse("3C2B1A09-8F7E-4D6C-9B5A-4F3E2D1C0B0A");

/// An enabled item and an available worker on revision 8 with a valid report.
AfterLoginServiceState summaryServiceState() {
    AfterLoginWorkerSnapshot worker;
    worker.phase = AfterLoginWorkerSnapshot::Phase::available;
    worker.desiredEnabled = true;
    worker.intentRevision = 8;
    return {BackgroundItemStatus::enabled,
            true,
            AfterLoginIntent::at(8, true),
            worker,
            std::nullopt,
            LinkConnectivitySnapshot(summaryProcess, 3, true, LinkConnectivitySnapshot::Relay::standingBy,
                                     LinkConnectivitySnapshot::Mapping::installed, {}, 0, false, 1, 0, 0, 0, false,
                                     std::nullopt, std::nullopt, std::nullopt, 12.5)};
}

TEST(LinkDiagnosticSummary, ServiceStateAndReadinessFillOnlyTheirFields) {
    const std::vector<std::string> serviceKeys{"backgroundItem", "workerProblem", "worker", "network"};
    const std::vector<std::string> nativeKeys{"native", "nativeService", "nativeVerification",
                                              "nativeGuestConsentOffered"};
    const auto state = summaryServiceState();
    // The copy still holds the network report of state, yet its row expects no network key: a
    // service state that needs approval and carries a problem does not get its report into the
    // summary.
    auto troubled = state;
    troubled.problem = WorkerControlError::approvalRequired;
    troubled.backgroundItem = BackgroundItemStatus::requiresApproval;
    NativeSharingReadiness readiness;
    readiness.service = NativeScreenSharingStatus::listenerDetected;
    readiness.guest = NativeSharingReadiness::Guest::requestsDisabled;
    readiness.verification = NativeSharingReadiness::Verification::verified;
    // False is a value to report, not a missing one: the whole-readiness row expects the key with
    // false in it, while an empty part leaves its key out.
    readiness.guestConsentOffered = false;

    const struct {
        std::string label;
        std::optional<AfterLoginServiceState> service;
        NativeReadinessParts native;
        JSON expected;
        std::vector<std::string> absent;
    } rows[] = {
        {"neither", std::nullopt, {}, {{"testPolicy", {{"directTCP", false}, {"directUDP", true}}}},
         [&] {
             auto keys = serviceKeys;
             keys.insert(keys.end(), nativeKeys.begin(), nativeKeys.end());
             return keys;
         }()},
        {"a service state in order", state, {},
         {{"backgroundItem", "enabled"},
          {"worker", coding::encode(*state.worker)},
          {"network", coding::encode(*state.network)}},
         {"workerProblem", "native"}},
        {"a service state with a problem", troubled, {},
         {{"backgroundItem", "requiresApproval"}, {"workerProblem", "approvalRequired"}},
         {"network"}},
        {"a whole readiness", std::nullopt, NativeReadinessParts::of(readiness),
         {{"native", "requestsDisabled"},
          {"nativeService", "listenerDetected"},
          {"nativeVerification", "verified"},
          {"nativeGuestConsentOffered", false}},
         serviceKeys},
        {"a readiness in part", std::nullopt, {std::nullopt, NativeScreenSharingStatus::notDetected, std::nullopt, std::nullopt},
         {{"nativeService", "notDetected"}},
         {"native", "nativeVerification", "nativeGuestConsentOffered"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto document =
            coding::encode(LinkDiagnosticSummary::collect(row.service, row.native, summaryFixedSources()));
        expectSummaryFields(document, row.expected, row.absent);
    }
}

/// Whether `text` has whitespace anywhere but inside a JSON string.
bool summaryHasWhitespaceOutsideStrings(std::string_view text) {
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and a space after it still counts as inside.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            return true;
        }
    }
    return false;
}

/// A summary with every field present, its strings holding spaces and "/".
LinkDiagnosticSummary summaryEveryField() {
    auto sources = summaryFixedSources();
    // The compact check must not take these spaces for layout, and the comparison with Python
    // fails if a slash or the two-byte character is escaped.
    sources.systemBuild = summarySystemBuildOf("#1 SMP 2024/02/01 \xc3\xa9");
    auto summary = LinkDiagnosticSummary::collect(summaryServiceState(),
                                                  {NativeSharingReadiness::Guest::available,
                                                   NativeScreenSharingStatus::listenerDetected,
                                                   NativeSharingReadiness::Verification::verified, true},
                                                  sources);
    // Set by hand because collect would not give them here: the sources have sharing on and a
    // qualified server, so there is no blocker, and the service state has no problem.
    summary.workerProblem = WorkerControlError::pausePending;
    summary.temporarySharingBlocker = LinkDiagnosticSummary::TemporarySharingBlocker::nativeBinaryNotQualified;
    return summary;
}

TEST(LinkDiagnosticSummary, PrintedFormIsCompactAndDecodesToTheSameSummary) {
    const auto summary = summaryEveryField();
    const auto printed = summary.printed();
    EXPECT_FALSE(summaryHasWhitespaceOutsideStrings(printed)) << printed;
    EXPECT_EQ(coding::decodeJSON<LinkDiagnosticSummary>(printed, printed.size()), summary);
    EXPECT_EQ(coding::decodeJSON<LinkDiagnosticSummary>(summary.exported(), summary.exported().size()), summary);
    // No optional key is present. Encoding the decoded summary has to give the same object back,
    // so an absent field stays absent and is not written as null.
    const JSON sparse = {{"schema", 1}, {"version", "v"}, {"build", "b"}, {"systemVersion", {1, 2, 3}},
                         {"systemBuild", "s"}, {"betaAccessEnabled", false}, {"guestSystemQualified", false}};
    const auto decoded = coding::decode<LinkDiagnosticSummary>(sparse);
    EXPECT_EQ(decoded.testPolicy, std::nullopt);
    EXPECT_EQ(coding::encode(decoded), sparse);
    // Blocker names are matched with their case, and an unknown one makes the whole decode fail
    // instead of being read as no blocker.
    auto unknownBlocker = sparse;
    unknownBlocker["temporarySharingBlocker"] = "BetaAccessDisabled";
    EXPECT_THROW(coding::decode<LinkDiagnosticSummary>(unknownBlocker), coding::DecodingError);
}

TEST(LinkDiagnosticSummary, ExportedFormIsIndentedWithKeysSortedAtEveryLevel) {
    const auto exported = summaryEveryField().exported();
    // Python's own writer, indenting by two and sorting every object's keys,
    // must produce exactly the same text.
    const auto check = testing::runProcess(
        {"/usr/bin/python3", "-c",
         "import json,sys\n"
         "text=sys.stdin.read()\n"
         "again=json.dumps(json.loads(text),indent=2,sort_keys=True,ensure_ascii=False)\n"
         "print('same' if again==text else again)\n"},
        exported);
    // json.loads raises on invalid JSON and Python then exits with a nonzero code, which stops the
    // test here. On a mismatch the output is Python's own text, shown beside the exported one.
    ASSERT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.output, "same\n") << exported;
    EXPECT_NE(exported.find("\n  \"worker\": {\n    \"completedPolicyChecks\""), std::string::npos) << exported;
}

}  // namespace
}  // namespace vantely
