// The diagnostics journal: its limits, what it writes and where, rotation,
// what it refuses, the role lock, admission with its drop count, flush and
// the process-wide sink.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Files/PrivateFile.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFailure.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFiles.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/VantelyLinkPlatform/Diagnostics/JournalTesting.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;
using Journal = LinkDiagnosticsJournal;
using Role = LinkDiagnosticsJournal::Role;
using Limits = LinkDiagnosticsJournal::Limits;

using DiagnosticsJournal = JournalFolder;

// A line that does not decode fails the test and is left out, and reading goes on. A file that
// does not exist gives an empty list, so callers notice it by the count.
std::vector<DiagnosticsJournalRecord> recordsIn(const fs::path& file) {
    std::vector<DiagnosticsJournalRecord> records;
    for (const auto& line : journalLines(file)) {
        auto record = decodeJournalLine(line);
        EXPECT_TRUE(record) << line;
        if (record) records.push_back(*record);
    }
    return records;
}

/// A record of a fixed time and uptime whose line is exactly `length` bytes, line feed included.
DiagnosticsJournalRecord recordOfLineLength(std::size_t length) {
    // Encodes the record once with an empty carrier to learn its base size, then fills the rest
    // with x, which takes one byte in JSON. With a base of 400 bytes, a length of 4096 would need
    // 3696 of them. The length must not be below the base, or the unsigned subtraction wraps to a
    // huge count.
    auto event = journalEvent();
    event.traversalMetrics = TraversalMetrics{};
    event.traversalMetrics->carrier = "";
    DiagnosticsJournalRecord record{
        1, 1.5, 2.5, Role::app, UUID::random(), 0, {DiagnosticsJournalDetail::Event{event}}};
    const auto base = encodeJournalLine(record).size();
    std::get<DiagnosticsJournalDetail::Event>(record.detail.value).value.traversalMetrics->carrier =
        std::string(length - base, 'x');
    return record;
}

TEST(DiagnosticsJournalLimits, EachBoundIsClampedOnItsOwn) {
    struct Case {
        Limits given, expected;
    };
    // The bounds are 1024 to 1'048'576 bytes in a file, 2 to 6 files and 1 to 512 waiting records.
    // The last case shows that they are independent: -5 and 600 are pulled to their bounds while
    // the 4 between them stays.
    for (const auto& c : std::vector<Case>{{{0, 0, 0}, {1024, 2, 1}},
                                           {{10'000'000, 100, 10'000}, {1'048'576, 6, 512}},
                                           {{524'288, 3, 256}, {524'288, 3, 256}},
                                           {{-5, 4, 600}, {1024, 4, 512}}}) {
        EXPECT_EQ(c.given.clamped(), c.expected);
        EXPECT_EQ(Journal::create(Role::app, "/nonexistent", c.given)->limits(), c.expected);
    }
}

TEST_F(DiagnosticsJournal, WritesEachDetailAsARecordLineOfItsRoleInPrivateFiles) {
    auto journal = this->journal();
    EXPECT_FALSE(fs::exists(logs())) << "making a journal touches no file";
    // A listener that is not running cannot have the two connections this snapshot still reports,
    // so recordNetwork drops it.
    auto invalid = journalNetworkSnapshot();
    invalid.isRunning = false;
    const auto before = std::chrono::system_clock::now();
    journal->record(journalEvent());
    journal->recordWorker(journalWorkerSnapshot());
    journal->recordNetwork(journalNetworkSnapshot());
    journal->recordNetwork(invalid);
    journal->append({DiagnosticsJournalDetail::Worker{journalWorkerSnapshot()}});
    flush(*journal);

    const auto records = recordsIn(logs() / "app-0.jsonl");
    ASSERT_EQ(records.size(), 4u) << "the invalid snapshot is neither written nor counted";
    const double now2001 = std::chrono::duration<double>(before.time_since_epoch()).count() -
                           DiagnosticsJournalRecord::referenceDateOffset;
    for (const auto& record : records) {
        EXPECT_EQ(record.schema, 1);
        EXPECT_EQ(record.role, Role::app);
        EXPECT_EQ(record.run, journal->run());
        EXPECT_EQ(record.droppedBefore, 0);
        EXPECT_NEAR(record.time, now2001, 60);
        EXPECT_GT(record.uptime, 0);
    }
    EXPECT_TRUE(std::holds_alternative<DiagnosticsJournalDetail::Event>(records[0].detail.value));
    EXPECT_TRUE(std::holds_alternative<DiagnosticsJournalDetail::Network>(records[2].detail.value));
    EXPECT_EQ(modeOf(logs()), 0700u);
    EXPECT_EQ(modeOf(logs() / "app-0.jsonl"), 0600u);
    EXPECT_EQ(modeOf(logs() / "app.lock"), 0600u);
    EXPECT_EQ(fs::file_size(logs() / "app.lock"), 0u);
    EXPECT_FALSE(journal->hasFailed());
    // Five calls, one system log line: the event is logged, while the worker and network snapshots
    // go to the file alone. The last word is none because the event has no failure.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              (logging::LogLine{"app.vantely.link", "app", logging::LogLevel::info, "export succeeded none"}));
}

TEST_F(DiagnosticsJournal, TheEventLineNamesStageOutcomeAndFailure) {
    auto journal = this->journal(Role::worker);
    journal->record(journalEvent(AccessDiagnosticEvent::Stage::workerStartup, AccessDiagnosticEvent::Failure::denied));
    flush(*journal);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].category, "worker");
    EXPECT_EQ(log.lines()[0].message, "workerStartup failed denied");
}

TEST_F(DiagnosticsJournal, RotationKeepsFilesPerRoleEachWithinItsLimitAndDropsTheOldest) {
    // A queue of 512 takes all 60 records, so what is missing later was rotated out and not
    // dropped on entry. Three files of 1024 bytes leave about 51 bytes for each of 60 lines, and
    // the 36-character run identifier with the key names already takes more.
    auto journal = this->journal(Role::app, {1024, 3, 512});
    for (int i = 0; i < 60; ++i) journal->recordWorker(journalWorkerSnapshot());
    flush(*journal);
    EXPECT_EQ(namesIn(logs()), (std::set<std::string>{"app-0.jsonl", "app-1.jsonl", "app-2.jsonl", "app.lock"}));
    std::size_t kept = 0;
    for (const auto* name : {"app-0.jsonl", "app-1.jsonl", "app-2.jsonl"}) {
        EXPECT_LE(fs::file_size(logs() / name), 1024u) << name;
        kept += recordsIn(logs() / name).size();
    }
    EXPECT_LT(kept, 60u) << "the oldest lines are gone";
    EXPECT_FALSE(journal->hasFailed());
}

TEST_F(DiagnosticsJournal, AMissingMiddleFileIsSkippedWhileTheOthersShift) {
    // A line is 601 bytes, so two do not fit in 1024 and each further append rotates. After a, b
    // and c the files 0, 1 and 2 hold c, b and a.
    const auto line = std::string(600, 'a') + "\n";
    auto directory = openJournalDirectory(logsFolder());
    const Limits limits{1024, 3, 1};
    appendJournalLine(directory.get(), Role::app, limits, line);
    appendJournalLine(directory.get(), Role::app, limits, std::string(600, 'b') + "\n");
    appendJournalLine(directory.get(), Role::app, limits, std::string(600, 'c') + "\n");
    ASSERT_EQ(journalFileText(logs() / "app-2.jsonl"), line);
    fs::remove(logs() / "app-1.jsonl");
    // With app-1 gone there is nothing to move into app-2, so the a line survives there; app-0
    // with c becomes app-1, and d starts a new app-0.
    appendJournalLine(directory.get(), Role::app, limits, std::string(600, 'd') + "\n");
    EXPECT_EQ(journalFileText(logs() / "app-2.jsonl"), line) << "nothing moved into the missing file's place";
    EXPECT_EQ(journalFileText(logs() / "app-1.jsonl"), std::string(600, 'c') + "\n");
    EXPECT_EQ(journalFileText(logs() / "app-0.jsonl"), std::string(600, 'd') + "\n");
}

TEST_F(DiagnosticsJournal, ALineLongerThanAFileLandsAloneInAFreshOne) {
    auto directory = openJournalDirectory(logsFolder());
    const Limits limits{1024, 3, 1};
    appendJournalLine(directory.get(), Role::worker, limits, "{}\n");
    // This is 2000 bytes with the line feed, nearly twice the file limit. Rotation cannot make it
    // fit, so it is written whole into a new file, which then exceeds 1024 bytes.
    const auto longLine = std::string(1999, 'x') + "\n";
    appendJournalLine(directory.get(), Role::worker, limits, longLine);
    EXPECT_EQ(journalFileText(logs() / "worker-0.jsonl"), longLine);
    EXPECT_EQ(journalFileText(logs() / "worker-1.jsonl"), "{}\n");
    // An empty current file rotates too, when the line does not fit.
    fs::resize_file(logs() / "worker-0.jsonl", 0);
    appendJournalLine(directory.get(), Role::worker, limits, longLine);
    EXPECT_EQ(fs::file_size(logs() / "worker-0.jsonl"), 2000u);
    EXPECT_EQ(fs::file_size(logs() / "worker-1.jsonl"), 0u);
}

TEST_F(DiagnosticsJournal, ALastLineATornWriteLeftIsEndedBeforeTheNextRecord) {
    auto journal = this->journal();
    journal->recordWorker(journalWorkerSnapshot());
    flush(*journal);
    const auto whole = journalFileText(logs() / "app-0.jsonl");
    {
        // Half a record without a line feed, as a writer stopped in mid-write leaves it. The inner
        // scope closes the stream, so the bytes are in the file before the journal writes again.
        std::ofstream torn(logs() / "app-0.jsonl", std::ios::app | std::ios::binary);
        torn << whole.substr(0, whole.size() / 2);
    }
    journal->recordWorker(journalWorkerSnapshot());
    flush(*journal);
    const auto lines = journalLines(logs() / "app-0.jsonl");
    // The first record, the torn half closed with a line feed, and the new record. Appending
    // directly to the half would give two lines and make the new record unreadable too.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(decodeJournalLine(lines[0]));
    EXPECT_FALSE(decodeJournalLine(lines[1]));
    EXPECT_TRUE(decodeJournalLine(lines[2])) << "the record after the torn line is a line of its own";
}

TEST(DiagnosticsJournalRecord, ALineMayHave4096BytesWithItsLineFeedAndNoMore) {
    EXPECT_EQ(checkedJournalLine(recordOfLineLength(4096)).size(), 4096u);
    try {
        checkedJournalLine(recordOfLineLength(4097));
        ADD_FAILURE() << "a line of 4097 bytes was let through";
    } catch (const DiagnosticsJournalFailure& failure) {
        EXPECT_EQ(failure.code, DiagnosticsJournalFailure::writeUnknown);
    }
}

TEST_F(DiagnosticsJournal, ALineTooLongIsLostLoggedAndMarksTheJournalFailed) {
    auto journal = this->journal();
    // append takes only the detail and the journal adds its own run, time and uptime, so the line
    // need not be exactly 5000 bytes. It is still far above the 4096 allowed.
    journal->append(recordOfLineLength(5000).detail);
    journal->recordWorker(journalWorkerSnapshot());
    flush(*journal);
    EXPECT_EQ(recordsIn(logs() / "app-0.jsonl").size(), 1u) << "only the record that fits";
    EXPECT_TRUE(journal->hasFailed());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"diagnostics.write.failed code=512"});
}

TEST_F(DiagnosticsJournal, AFolderOrFileNotPrivateToTheUserFailsEveryWriteAndIsLeftAsItIs) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> spoil;
    };
    const std::vector<Case> cases{
        {"a folder of mode 0755", [](const fs::path& logs) { fs::permissions(logs, fs::perms(0755)); }},
        {"a journal file of mode 0644",
         [](const fs::path& logs) { fs::permissions(logs / "app-0.jsonl", fs::perms(0644)); }},
        {"a journal file with two links",
         [](const fs::path& logs) { fs::create_hard_link(logs / "app-0.jsonl", logs / "second-link"); }},
        {"a lock file that is a symbolic link",
         [](const fs::path& logs) {
             fs::remove(logs / "app.lock");
             fs::create_symlink(logs / "elsewhere", logs / "app.lock");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts over with a new folder, since the last case left a spoiled one. The first record
        // must succeed, so that a folder, file and lock of the right modes exist for spoil to
        // change.
        fs::remove_all(logs());
        auto journal = this->journal();
        journal->recordWorker(journalWorkerSnapshot());
        flush(*journal);
        c.spoil(logs());
        // Read after the spoiling and before the next write, so the comparisons below show that
        // the journal neither adds to the file nor repairs a mode.
        const auto before = journalFileText(logs() / "app-0.jsonl");
        const auto folderMode = modeOf(logs());
        const auto fileMode = modeOf(logs() / "app-0.jsonl");
        journal->recordWorker(journalWorkerSnapshot());
        flush(*journal);
        EXPECT_TRUE(journal->hasFailed());
        EXPECT_EQ(journalFileText(logs() / "app-0.jsonl"), before);
        EXPECT_EQ(modeOf(logs()), folderMode);
        EXPECT_EQ(modeOf(logs() / "app-0.jsonl"), fileMode);
        ASSERT_FALSE(log.errors().empty());
        EXPECT_EQ(log.errors().back(), "diagnostics.write.failed code=257");
    }
}

TEST_F(DiagnosticsJournal, ALockHeldByAnotherProcessLosesTheRoleRecordsAtOnceAndSparesTheOtherRole) {
    auto app = this->journal(Role::app);
    auto worker = this->journal(Role::worker);
    // The first write makes the folder and app.lock, which the shell opens below. The holder can
    // then take the lock although app is still alive, so the journal does not keep it between
    // writes.
    app->recordWorker(journalWorkerSnapshot());
    flush(*app);
    const auto held = fs::path(logs()) / "held";
    // One process holds it (the shell execs into sleep with the locked descriptor).
    BackgroundProcess holder({"sh", "-c",
                              "exec 9>>'" + (logs() / "app.lock").string() + "' && flock -n 9 && echo held > '" +
                                  held.string() + "' && exec sleep 600"});
    // The shell creates this file before echo fills it, but both happen only after flock
    // succeeded, so a size above zero means the lock is held.
    ASSERT_TRUE(eventually([&] { return fs::exists(held) && fs::file_size(held) > 0; }));
    fs::remove(held);

    app->recordWorker(journalWorkerSnapshot());
    worker->recordWorker(journalWorkerSnapshot());
    flush(*app);
    flush(*worker);
    // The one app record is from before the holder started. The second was lost, as the lock
    // stayed held throughout the flush.
    EXPECT_EQ(recordsIn(logs() / "app-0.jsonl").size(), 1u);
    EXPECT_EQ(recordsIn(logs() / "worker-0.jsonl").size(), 1u);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"diagnostics.write.failed code=255"});
    EXPECT_TRUE(app->hasFailed());
    EXPECT_FALSE(worker->hasFailed());
    holder.stop();
}

TEST_F(DiagnosticsJournal, AFullQueueDropsAndTheNextAdmittedRecordCountsTheDrops) {
    boost::asio::io_context queue;  // not run: the writer is busy until the test lets it go
    // A queue of one: while nothing polls, the first record takes the only place and the others
    // are dropped and counted. The three written records have to fit in app-0, the one file read
    // at the end.
    auto journal = Journal::create(Role::app, logs(), {1024, 3, 1}, queue.get_executor());
    for (int i = 0; i < 10; ++i) journal->recordWorker(journalWorkerSnapshot());
    queue.poll();
    // poll leaves the context stopped once it runs out of work, and a stopped context runs nothing
    // until restart is called.
    queue.restart();
    journal->recordWorker(journalWorkerSnapshot());
    // The record above took the only place and carries the 9 drops before it. These 1'000'005 are
    // all dropped, and the next admitted record reports 1'000'000, where the count is capped.
    for (int i = 0; i < 1'000'005; ++i) journal->recordWorker(journalWorkerSnapshot());
    queue.poll();
    queue.restart();
    journal->recordWorker(journalWorkerSnapshot());
    queue.poll();

    std::vector<std::int64_t> dropped;
    for (const auto& record : recordsIn(logs() / "app-0.jsonl")) dropped.push_back(record.droppedBefore);
    EXPECT_EQ(dropped, (std::vector<std::int64_t>{0, 9, 1'000'000}));
}

TEST_F(DiagnosticsJournal, FlushReturnsOnceEveryEarlierRecordWasWritten) {
    // Nothing is lost for lack of room: there are 512 places for 200 records, and even at 4096
    // bytes a line they come to 819'200, below the file limit. A count under 200 would mean flush
    // returned too early.
    auto journal = this->journal(Role::app, {1'048'576, 3, 512});
    flush(*journal);
    EXPECT_FALSE(fs::exists(logs())) << "an idle flush writes nothing";
    for (int i = 0; i < 200; ++i) journal->recordWorker(journalWorkerSnapshot());
    flush(*journal);
    EXPECT_EQ(recordsIn(logs() / "app-0.jsonl").size(), 200u);
}

TEST_F(DiagnosticsJournal, AttachingMakesTheJournalTheRecordersOnlySink) {
    int earlier = 0;
    AccessDiagnostics::installSink([&](const AccessDiagnosticEvent&) { ++earlier; });
    auto journal = this->journal();
    journal->attachAccessDiagnostics();
    AccessDiagnostics::record(journalEvent(AccessDiagnosticEvent::Stage::identity));
    flush(*journal);
    // The sink and the enabled flag belong to the whole process, so they are reset before the
    // assertions; a failed ASSERT returns at once and would leave the journal installed for later
    // tests.
    AccessDiagnostics::installSink(nullptr);
    AccessDiagnostics::setEnabled(false);
    EXPECT_EQ(earlier, 0);
    const auto records = recordsIn(logs() / "app-0.jsonl");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::get<DiagnosticsJournalDetail::Event>(records[0].detail.value).value.stage,
              AccessDiagnosticEvent::Stage::identity);
}

TEST(DiagnosticsJournalRecord, DecodingRequiresEveryKeyAndADetailOfOneKey) {
    DiagnosticsJournalRecord record{
        1, 10.25, 3.5, Role::worker, UUID::random(), 0, {DiagnosticsJournalDetail::Worker{journalWorkerSnapshot()}}};
    const auto line = encodeJournalLine(record);
    ASSERT_EQ(line.back(), '\n');
    auto json = coding::JSON::parse(line);
    EXPECT_EQ(json["detail"]["worker"]["_0"]["phase"], "available");
    EXPECT_EQ(json["run"].get<std::string>().size(), 36u);
    ASSERT_TRUE(decodeJournalLine(line.substr(0, line.size() - 1)));
    for (const auto* key : {"schema", "time", "uptime", "role", "run", "droppedBefore", "detail"}) {
        auto without = json;
        without.erase(key);
        EXPECT_FALSE(decodeJournalLine(without.dump())) << key;
    }
    auto twoKeys = json;
    // The detail now has both event and worker, and is refused instead of being read by one of the
    // two.
    twoKeys["detail"]["event"] = twoKeys["detail"]["worker"];
    EXPECT_FALSE(decodeJournalLine(twoKeys.dump()));
    auto schema2 = json;
    schema2["schema"] = 2;
    EXPECT_EQ(decodeJournalLine(schema2.dump())->schema, 2) << "another schema decodes; the export judges it";
}

}  // namespace
}  // namespace vantely::testing
