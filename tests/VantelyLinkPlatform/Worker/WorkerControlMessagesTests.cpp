/*
 * Pins the JSON form of the commands and replies exchanged with a worker: which documents decode,
 * which are refused, what is written, and the byte limit of each direction. Table rows pair a
 * document with the value it must decode to, or with none for a refusal, and one shared checker
 * runs them against the decoder it is given. The sample snapshots and the group bundle feed
 * tables, shape checks and round trips alike, so changing a sample touches several tests. For the
 * size limits, python3 pads a written message to an exact length. The last test checks which kinds
 * of reply may answer which command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlCoding.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"
#include "VantelyLinkPlatform/Worker/WorkerReplyFit.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using coding::DecodingError;

// The decoder gives this one text both when no known case name is present and when there are
// several. Rows compare it with what() character by character, so rewording it in the decoder
// breaks them.
constexpr const char* workerControlOneKeyText = "Invalid number of keys found, expected one.";

using Phase = AfterLoginWorkerSnapshot::Phase;

// The values fill the members in declaration order; the "status" row of the reply table spells out
// the same snapshot by name, so the two must change together.
AfterLoginWorkerSnapshot workerControlFullSnapshot() { return {Phase::available, true, 7, 3, 1, 42}; }

// Both optionals are empty. The written form then leaves their members out, while the decoder
// takes either a missing member or a null for this same value.
AfterLoginWorkerSnapshot workerControlBareSnapshot() {
    return {Phase::paused, false, 2, 0, std::nullopt, std::nullopt};
}

LinkConnectivitySnapshot workerControlNetwork() {
    using S = LinkConnectivitySnapshot;
    // Drawn once per run. Expected values and JSON texts come from separate calls of this
    // function, and with a fresh UUID in each call they would never compare equal.
    static const auto process = UUID::random();
    return S(process, 5, true, S::Relay::standingBy, S::Mapping::installed, {S::Provider::pcp, S::Provider::upnp}, 2,
             false, 1, 1, 0, 0, false, 1, 0, 0, 12.5);
}

const GroupBundle& workerControlBundle() {
    // Built once, so that the JSON spliced into a document and the value it is compared with come
    // from the very same bundle.
    static const GroupBundle bundle = testing::groupWithChanges(3).bundle;
    return bundle;
}

// Raw JSON text, meant to be spliced unquoted into a larger document.
std::string workerControlBundleJSON() { return coding::canonicalJSON(workerControlBundle()); }

/// Commands have no equality (a group bundle has none): their one written
/// form stands for them.
std::string workerControlWritten(const WorkerCommand& command) { return encodeWorkerCommand(command); }

/// A document decodes to `expected`, or fails (with exactly `failureText` when one is given).
template <class Message>
struct WorkerControlRow {
    // Names the row in the trace of a failure, since all rows of a table share the same checking
    // code.
    const char* label;
    std::string document;
    // Empty means that the decoder has to refuse the document.
    std::optional<Message> expected;
    // Looked at only for refusals. Left null where it matters that decoding fails but not with
    // which words.
    const char* failureText = nullptr;
};

// Runs one row. A document that should decode but throws is not caught here: the exception leaves
// the calling test, and the rows after it do not run. The decoder is passed as a plain function
// pointer, so Message is deduced from the row and the decoder together and the two must agree.
template <class Message, class Check>
void expectWorkerControlRow(const WorkerControlRow<Message>& row, Message (*decode)(std::string_view),
                            Check checkDecoded) {
    SCOPED_TRACE(row.label);
    if (row.expected) {
        checkDecoded(decode(row.document), *row.expected);
        return;
    }
    // Only a DecodingError counts as a refusal; an exception of another type passes through and
    // fails the test.
    try {
        (void)decode(row.document);
        // Reached only when decode returned. It records the failure without throwing, so the
        // remaining rows are still checked.
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        if (row.failureText) {
            EXPECT_STREQ(error.what(), row.failureText);
        }
    }
}

// The rows fix these rules: exactly one known case name, matched with its letter case; unknown
// members beside it are ignored; the value of a payload-free case must be an object, whose members
// are ignored; policyChanged needs a complete bundle under "_0". Nothing but whitespace may
// surround the document.
TEST(WorkerCommandCoding, DecodesOrRefusesWholeDocuments) {
    const WorkerCommand status{WorkerCommand::Status{}};
    const WorkerCommand reconcile{WorkerCommand::Reconcile{}};
    const WorkerCommand policyChanged{WorkerCommand::PolicyChanged{workerControlBundle()}};
    // Copied into several rows, both in the right place under "_0" and directly under the case
    // name, where it has to be refused.
    const auto bundle = workerControlBundleJSON();
    const WorkerControlRow<WorkerCommand> rows[] = {
        {"status", R"({"status":{}})", status},
        {"inspection", R"({"inspection":{}})", WorkerCommand{WorkerCommand::Inspection{}}},
        {"reconcile", R"({"reconcile":{}})", reconcile},
        {"pauseNow", R"({"pauseNow":{}})", WorkerCommand{WorkerCommand::PauseNow{}}},
        {"policyChanged", R"({"policyChanged":{"_0":)" + bundle + "}}", policyChanged},
        {"one case beside unknown members", R"({"x":1,"reconcile":{},"pause":{"_0":[]},"Status":{}})", reconcile},
        {"members of a payload-free case ignored", R"({"status":{"_0":"x","y":null}})", status},
        {"members beside _0 ignored", R"({"policyChanged":{"other":1,"_0":)" + bundle + R"(,"z":{}}})", policyChanged},
        {"whitespace and an escaped solidus", " {\n\"status\" : { } , \"a\\/b\" : 1 }\t", status},
        {"two case names", R"({"status":{},"inspection":{}})", std::nullopt, workerControlOneKeyText},
        {"all five case names", R"({"status":{},"inspection":{},"reconcile":{},"pauseNow":{},"policyChanged":{}})",
         std::nullopt, workerControlOneKeyText},
        {"no member", "{}", std::nullopt, workerControlOneKeyText},
        {"unknown names only", R"({"Status":{},"pause":{},"_0":{}})", std::nullopt, workerControlOneKeyText},
        {"policyChanged without _0", R"({"policyChanged":{}})", std::nullopt},
        {"policyChanged with _0 null", R"({"policyChanged":{"_0":null}})", std::nullopt},
        {"policyChanged with a bundle lacking changes",
         R"({"policyChanged":{"_0":{"genesis":)" + coding::canonicalJSON(workerControlBundle().genesis) + "}}}",
         std::nullopt},
        {"policyChanged as the bare bundle", R"({"policyChanged":)" + bundle + "}", std::nullopt},
        {"status a string", R"({"status":"status"})", std::nullopt},
        {"status a number", R"({"status":1})", std::nullopt},
        {"status null", R"({"status":null})", std::nullopt},
        {"status an array", R"({"status":[]})", std::nullopt},
        {"pauseNow an error string", R"({"pauseNow":"invalidRequest"})", std::nullopt},
        {"an array", R"([{"status":{}}])", std::nullopt},
        {"a bare case name", R"("status")", std::nullopt},
        {"not JSON", R"({"status":{})", std::nullopt},
        {"trailing bytes", R"({"status":{}} {})", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows)
        expectWorkerControlRow(row, &decodeWorkerCommand,
                               [](const WorkerCommand& decoded, const WorkerCommand& expected) {
                                   EXPECT_EQ(workerControlWritten(decoded), workerControlWritten(expected));
                               });
}

// The version goes in as raw JSON text rather than as a number, so a row can also ask for "1.5",
// which the decoder has to refuse.
std::string workerControlReportJSON(const std::string& version) {
    return R"({"version":)" + version + R"(,"worker":)" + coding::canonicalJSON(workerControlFullSnapshot()) +
           R"(,"network":)" + coding::canonicalJSON(workerControlNetwork()) + "}";
}

// Replies follow the one-key rule too, and a known name counts whatever its value: "failure"
// beside "status":null is refused as two keys, while "failure" beside the unknown "state":null
// decodes. Except for the two optionals, each member of a snapshot or report that a row leaves out
// makes the document fail.
TEST(WorkerReplyCoding, DecodesOrRefusesWholeDocuments) {
    const WorkerReply full{WorkerReply::Status{workerControlFullSnapshot()}};
    WorkerNetworkReport secondVersion(workerControlFullSnapshot(), workerControlNetwork());
    // The constructor sets version 1, so another one has to be assigned. The row using it shows
    // that a report of version 2 is accepted and keeps its number instead of being refused or
    // reset.
    secondVersion.version = 2;
    const WorkerControlRow<WorkerReply> rows[] = {
        {"status",
         R"({"status":{"_0":{"phase":"available","desiredEnabled":true,"intentRevision":7,"completedPolicyChecks":3,)"
         R"("registrationPolicyRevision":1,"executableBuildNumber":42}}})",
         full},
        {"a snapshot without its two optionals",
         R"({"status":{"_0":{"phase":"paused","desiredEnabled":false,"intentRevision":2,"completedPolicyChecks":0}}})",
         WorkerReply{WorkerReply::Status{workerControlBareSnapshot()}}},
        {"a snapshot with its optionals null",
         R"({"status":{"_0":{"phase":"paused","desiredEnabled":false,"intentRevision":2,"completedPolicyChecks":0,)"
         R"("registrationPolicyRevision":null,"executableBuildNumber":null}}})",
         WorkerReply{WorkerReply::Status{workerControlBareSnapshot()}}},
        {"a version-2 report", R"({"inspection":{"_0":)" + workerControlReportJSON("2") + "}}",
         WorkerReply{WorkerReply::Inspection{secondVersion}}},
        {"failure", R"({"failure":{"_0":"invalidRequest"}})",
         WorkerReply{WorkerReply::Failure{WorkerControlError::invalidRequest}}},
        {"failure beside a status member", R"({"failure":{"x":[],"_0":"storageFailure"},"status":null})", std::nullopt,
         workerControlOneKeyText},
        {"failure beside unknown members", R"({"failure":{"x":[],"_0":"storageFailure"},"state":null})",
         WorkerReply{WorkerReply::Failure{WorkerControlError::storageFailure}}},
        {"failure naming a command", R"({"failure":{"_0":"pauseNow"}})", std::nullopt},
        {"failure in other letter case", R"({"failure":{"_0":"Unavailable"}})", std::nullopt},
        {"failure as a bare string", R"({"failure":"unavailable"})", std::nullopt},
        {"failure without _0", R"({"failure":{}})", std::nullopt},
        {"status without _0", R"({"status":{}})", std::nullopt},
        {"a snapshot of an unknown phase",
         R"({"status":{"_0":{"phase":"running","desiredEnabled":false,"intentRevision":2,"completedPolicyChecks":0}}})",
         std::nullopt},
        {"a snapshot with a negative revision",
         R"({"status":{"_0":{"phase":"paused","desiredEnabled":false,"intentRevision":-1,"completedPolicyChecks":0}}})",
         std::nullopt},
        {"a report without version",
         R"({"inspection":{"_0":{"worker":)" + coding::canonicalJSON(workerControlFullSnapshot()) + R"(,"network":)" +
             coding::canonicalJSON(workerControlNetwork()) + "}}}",
         std::nullopt},
        {"a report without network",
         R"({"inspection":{"_0":{"version":1,"worker":)" + coding::canonicalJSON(workerControlFullSnapshot()) + "}}}",
         std::nullopt},
        {"a report without worker",
         R"({"inspection":{"_0":{"version":1,"network":)" + coding::canonicalJSON(workerControlNetwork()) + "}}}",
         std::nullopt},
        {"a report with a fractional version", R"({"inspection":{"_0":)" + workerControlReportJSON("1.5") + "}}",
         std::nullopt},
        {"status and failure", R"({"status":{"_0":{}},"failure":{"_0":"unavailable"}})", std::nullopt,
         workerControlOneKeyText},
        {"no case", R"({"reconcile":{}})", std::nullopt, workerControlOneKeyText},
    };
    for (const auto& row : rows)
        expectWorkerControlRow(row, &decodeWorkerReply, [](const WorkerReply& decoded, const WorkerReply& expected) {
            EXPECT_EQ(decoded, expected);
        });
}

// Documents with a single possible member order are compared as text, which also pins the absence
// of whitespace. These strings are what the other process reads, so a difference here is a change
// of the protocol and not of style.
TEST(WorkerControlCoding, MessagesHaveTheirExactShapes) {
    EXPECT_EQ(encodeWorkerCommand({WorkerCommand::Status{}}), R"({"status":{}})");
    EXPECT_EQ(encodeWorkerCommand({WorkerCommand::Inspection{}}), R"({"inspection":{}})");
    EXPECT_EQ(encodeWorkerCommand({WorkerCommand::Reconcile{}}), R"({"reconcile":{}})");
    EXPECT_EQ(encodeWorkerCommand({WorkerCommand::PauseNow{}}), R"({"pauseNow":{}})");
    EXPECT_EQ(encodeWorkerReply({WorkerReply::Failure{WorkerControlError::invalidRequest}}),
              R"({"failure":{"_0":"invalidRequest"}})");
    // Members of one object may come in any order: compare the others as documents.
    using coding::JSON;
    EXPECT_EQ(JSON::parse(encodeWorkerCommand({WorkerCommand::PolicyChanged{workerControlBundle()}})),
              JSON::parse(R"({"policyChanged":{"_0":)" + workerControlBundleJSON() + "}}"));
    // The expected document has no members for the two empty optionals; it does not list them as
    // null.
    EXPECT_EQ(JSON::parse(encodeWorkerReply({WorkerReply::Status{workerControlBareSnapshot()}})),
              JSON::parse(R"({"status":{"_0":{"phase":"paused","desiredEnabled":false,"intentRevision":2,)"
                          R"("completedPolicyChecks":0}}})"));
    const WorkerNetworkReport report(workerControlFullSnapshot(), workerControlNetwork());
    // The expected document below is built with version "1", so this default is checked first and
    // on its own.
    EXPECT_EQ(report.version, 1);
    EXPECT_EQ(JSON::parse(encodeWorkerReply({WorkerReply::Inspection{report}})),
              JSON::parse(R"({"inspection":{"_0":)" + workerControlReportJSON("1") + "}}"));
}

TEST(WorkerControlCoding, EveryMessageReadsBackAsItself) {
    // The position matters: the entry at index 4 is picked out again below and has to stay a
    // policyChanged command.
    const WorkerCommand commands[] = {
        {WorkerCommand::Status{}},
        {WorkerCommand::Inspection{}},
        {WorkerCommand::Reconcile{}},
        {WorkerCommand::PauseNow{}},
        {WorkerCommand::PolicyChanged{workerControlBundle()}},
        {WorkerCommand::PolicyChanged{testing::GroupBuilder{}.bundle}},
    };
    for (const auto& command : commands) {
        const auto written = encodeWorkerCommand(command);
        // Written, read and written again, the text must be unchanged. This relies on the encoder
        // giving the same member order each time for the same value.
        EXPECT_EQ(workerControlWritten(decodeWorkerCommand(written)), written);
    }
    const auto decoded = decodeWorkerCommand(encodeWorkerCommand(commands[4]));
    // Equal text alone would not show that the decoded bundle is still usable, so its own
    // verification runs as well. std::get throws if another case was decoded, which this
    // expectation reports too.
    EXPECT_NO_THROW((void)std::get<WorkerCommand::PolicyChanged>(decoded.value).value.verify());

    auto extremes = workerControlFullSnapshot();
    // The largest value, 18446744073709551615, shows whether numbers stay integers all the way.
    // Passed through a double it would round up to 18446744073709551616, which no longer fits 64
    // bits.
    extremes.intentRevision = extremes.completedPolicyChecks = std::numeric_limits<std::uint64_t>::max();
    extremes.registrationPolicyRevision = extremes.executableBuildNumber = std::numeric_limits<std::uint64_t>::max();
    std::vector<WorkerReply> replies{
        {WorkerReply::Status{workerControlFullSnapshot()}},
        {WorkerReply::Status{workerControlBareSnapshot()}},
        {WorkerReply::Status{extremes}},
        {WorkerReply::Inspection{WorkerNetworkReport(workerControlFullSnapshot(), workerControlNetwork())}},
        {WorkerReply::Inspection{WorkerNetworkReport(workerControlBareSnapshot(), workerControlNetwork().stopped())}},
    };
    // Going through allCases rather than a written list means that a phase added there is covered
    // without touching this test; the errors below are handled in the same way.
    for (auto phase : allCases<Phase>()) {
        auto snapshot = workerControlBareSnapshot();
        snapshot.phase = phase;
        replies.push_back({WorkerReply::Status{snapshot}});
    }
    for (auto error : allCases<WorkerControlError>()) replies.push_back({WorkerReply::Failure{error}});
    // Replies have equality, so here the decoded value itself is compared and not its written
    // form.
    for (const auto& reply : replies) EXPECT_EQ(decodeWorkerReply(encodeWorkerReply(reply)), reply);
}

// JSON has no notation for infinity or NaN. Encoding has to throw instead of writing a null or a
// word that the other side would misread or refuse.
TEST(WorkerControlCoding, ANumberThatIsNotFiniteCannotBeEncoded) {
    for (double uptime : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()}) {
        auto network = workerControlNetwork();
        // The bad number sits deep inside the message, in the network part of a report, so the
        // error has to travel out through each enclosing encoder.
        network.lastConnectionActivityUptime = uptime;
        const WorkerReply reply{WorkerReply::Inspection{WorkerNetworkReport(workerControlFullSnapshot(), network)}};
        EXPECT_THROW((void)encodeWorkerReply(reply), coding::EncodingError) << uptime;
    }
}

/// Where python3 adds the member "padding" that grows a document: to the
/// outer object, or to the value of its case.
enum class WorkerControlPadding { outer, inCase };

struct WorkerControlGrowth {
    // The length of the whole document in bytes, not the number of bytes added.
    std::size_t size;
    WorkerControlPadding where;
};

/// `document` grown by python3 to each exact size asked for, in one run (an
/// interpreter takes a while to start on a loaded machine).
std::vector<std::string> workerControlPadded(const std::string& document,
                                             const std::vector<WorkerControlGrowth>& growths) {
    // Each growth starts from a freshly parsed document. The padding is first added empty to
    // measure the cost of the member itself, then filled up to the size. For {"reconcile":{}} the
    // empty padding gives 29 bytes, so 262144 needs 262115 letters. json.dumps writes plain ASCII
    // by default, so characters and bytes agree, and it escapes line breaks, so a newline can
    // separate the results. A size below the shortest form cannot be reached.
    static const std::string script = R"(
import json, sys
source = sys.stdin.read()
grown = []
for growth in sys.argv[1:]:
    where, size = growth.split(":")
    document = json.loads(source)
    target = document if where == "outer" else next(iter(document.values()))
    target["padding"] = ""
    shortest = len(json.dumps(document, separators=(",", ":")))
    target["padding"] = "x" * (int(size) - shortest)
    grown.append(json.dumps(document, separators=(",", ":")))
sys.stdout.write("\n".join(grown))
)";
    // With -c, Python puts "-c" itself into sys.argv[0], so the growths appended here start at
    // sys.argv[1], where the script begins to read. The document goes in through standard input
    // instead.
    std::vector<std::string> argv{"python3", "-c", script};
    for (const auto& growth : growths)
        argv.push_back((growth.where == WorkerControlPadding::outer ? "outer:" : "case:") +
                       std::to_string(growth.size));
    const auto result = testing::runProcess(argv, document);
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> documents;
    std::string_view rest = result.output;
    // One entry is added per growth even if python3 failed and the output is empty, so callers can
    // index the result by the order of their requests. The size check then reports the failure.
    for (const auto& growth : growths) {
        const auto line = rest.substr(0, rest.find('\n'));
        EXPECT_EQ(line.size(), growth.size);
        documents.emplace_back(line);
        // Skips the line and its newline. The last line has no newline, and without the min the
        // view would be moved one past its end, which is undefined behaviour.
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    }
    return documents;
}

// The limit is inclusive: a command of exactly that many bytes reads, and one more byte is
// refused.
TEST(WorkerControlCoding, CommandsOfTheLimitReadAndLongerOnesAreRefused) {
    constexpr auto limit = WorkerControlLimits::maximumCommandBytes;
    // The other checks are relative to the constant and would pass with any limit, so the number
    // itself is pinned here, 256 times 1024.
    ASSERT_EQ(limit, 262144u);
    using enum WorkerControlPadding;
    // The padding becomes an unknown member beside "reconcile", which the decoder ignores, so only
    // the length can decide between the two results.
    const auto reconcile =
        workerControlPadded(encodeWorkerCommand({WorkerCommand::Reconcile{}}), {{limit, outer}, {limit + 1, outer}});
    EXPECT_TRUE(std::holds_alternative<WorkerCommand::Reconcile>(decodeWorkerCommand(reconcile[0]).value));
    EXPECT_THROW((void)decodeWorkerCommand(reconcile[1]), DecodingError);

    const auto policyChanged = encodeWorkerCommand({WorkerCommand::PolicyChanged{workerControlBundle()}});
    const auto padded = workerControlPadded(policyChanged, {{limit, inCase}, {limit + 1, inCase}});
    // The padding next to "_0" is dropped in decoding, so writing the command again gives the
    // short text from before.
    EXPECT_EQ(workerControlWritten(decodeWorkerCommand(padded[0])), policyChanged);
    // Reading the same document under a doubled limit rules out that the padding itself is what
    // gets refused below.
    EXPECT_NO_THROW((void)coding::decodeJSON<WorkerCommand>(padded[1], 2 * limit)) << "it would read but for its size";
    EXPECT_THROW((void)decodeWorkerCommand(padded[1]), DecodingError);
}

TEST(WorkerControlCoding, RepliesOfTheLimitReadAndLongerOnesAreRefused) {
    constexpr auto limit = WorkerControlLimits::maximumReplyBytes;
    // Replies have a limit of their own, an eighth of that for commands, so the two must not be
    // swapped between the decoders.
    ASSERT_EQ(limit, 32768u);
    using enum WorkerControlPadding;
    const WorkerReply status{WorkerReply::Status{workerControlFullSnapshot()}};
    // Padding is tried at both places at the limit, since an ignored member must count towards the
    // size wherever it stands.
    const auto padded =
        workerControlPadded(encodeWorkerReply(status), {{limit, inCase}, {limit, outer}, {limit + 1, inCase}});
    EXPECT_EQ(decodeWorkerReply(padded[0]), status);
    EXPECT_EQ(decodeWorkerReply(padded[1]), status);
    EXPECT_EQ(coding::decodeJSON<WorkerReply>(padded[2], 2 * limit), status) << "it would read but for its size";
    EXPECT_THROW((void)decodeWorkerReply(padded[2]), DecodingError);
}

TEST(WorkerControlCoding, NestingAsDeepAsTheLimitsAllowIsRefusedWithoutACrash) {
    // Balanced brackets that use up the whole limit: 262144 bytes make 131072 nested arrays. The
    // text is not too long, so it reaches the parser, where one call per level could exhaust the
    // stack. It is refused in the end because a message must be an object.
    auto nested = [](std::size_t bytes) { return std::string(bytes / 2, '[') + std::string(bytes / 2, ']'); };
    EXPECT_THROW((void)decodeWorkerCommand(nested(WorkerControlLimits::maximumCommandBytes)), DecodingError);
    EXPECT_THROW((void)decodeWorkerReply(nested(WorkerControlLimits::maximumReplyBytes)), DecodingError);
    // Each level costs six bytes, five to open and one to close. An eighth of the limit gives
    // 32768 levels and 196627 bytes with the rest of the document, which stays below 262144.
    const auto depth = WorkerControlLimits::maximumCommandBytes / 8;
    std::string ignored = R"({"status":{},"x":)";
    for (std::size_t i = 0; i < depth; ++i) ignored += R"({"x":)";
    // One closing brace for each level and one more for the outer object.
    ignored += "0" + std::string(depth + 1, '}');
    // Depth alone is no reason for refusal: the nested value belongs to an unknown member and is
    // skipped, and the command still reads as a status.
    EXPECT_TRUE(std::holds_alternative<WorkerCommand::Status>(decodeWorkerCommand(ignored).value));
}

// Tries each command with all three kinds of reply. A status or a failure fits every one of them,
// so the only mismatch is a report sent in answer to something other than an inspection.
TEST(WorkerReplyFit, AnInspectionReportAnswersOnlyAnInspection) {
    const WorkerReply status{WorkerReply::Status{workerControlFullSnapshot()}};
    const WorkerReply inspection{
        WorkerReply::Inspection{WorkerNetworkReport(workerControlFullSnapshot(), workerControlNetwork())}};
    const WorkerReply failure{WorkerReply::Failure{WorkerControlError::unavailable}};
    const struct {
        const char* label;
        WorkerCommand command;
        bool statusFits, inspectionFits, failureFits;
    } rows[] = {
        {"status", {WorkerCommand::Status{}}, true, false, true},
        {"reconcile", {WorkerCommand::Reconcile{}}, true, false, true},
        {"pauseNow", {WorkerCommand::PauseNow{}}, true, false, true},
        {"policyChanged", {WorkerCommand::PolicyChanged{workerControlBundle()}}, true, false, true},
        // What an inspection makes of a status or a failure is its client's.
        {"inspection", {WorkerCommand::Inspection{}}, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(replyFits(row.command, status), row.statusFits);
        EXPECT_EQ(replyFits(row.command, inspection), row.inspectionFits);
        EXPECT_EQ(replyFits(row.command, failure), row.failureFits);
    }
}

}  // namespace
}  // namespace vantely
