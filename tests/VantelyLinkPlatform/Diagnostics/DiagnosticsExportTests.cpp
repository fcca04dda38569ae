// The diagnostics archive, read back with unzip and bsdtar: what it holds,
// which lines it copies, what makes it fail (leaving the destination as it
// was), its privacy under any umask, and exports while the other role rotates,
// each one view of its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "VantelyLinkPlatform/Diagnostics/DiagnosticsArchive.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFailure.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalRecord.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/VantelyLinkPlatform/Diagnostics/JournalTesting.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;
using Role = LinkDiagnosticsJournal::Role;

// The closing slash matters twice: it makes this the name of the folder's own entry in the
// archive, and it lets a file name be appended directly.
constexpr const char* archiveFolder = "Vantely Link Diagnostics/";

class DiagnosticsExport : public JournalFolder {
protected:
    // Lies beside the logs folder, so a listing of `out` shows just what an export left there. The
    // export does not create this folder; a test has to do so first.
    fs::path destination() const { return logs().parent_path() / "out" / "diagnostics.zip"; }

    // Waits for the export to end, and an export that fails throws here, which the failure tests
    // rely on.
    void exportTo(LinkDiagnosticsJournal& journal, const fs::path& to, const std::string& version = "1.2.3") {
        LinkDiagnosticSummary summary;
        summary.version = version;
        summary.testPolicy = TransportTestPolicy::defaultPolicy();
        awaitOn(traversalExecutor(), journal.exportTo(summary, to));
    }

    static std::set<std::string> entriesOf(const fs::path& archive) {
        const auto listing = runProcess({"zipinfo", "-1", archive.string()});
        EXPECT_EQ(listing.exitCode, 0);
        std::set<std::string> names;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) names.insert(line);
        return names;
    }

    // With `-p`, unzip writes only the entry's bytes, so the result can be compared exactly.
    static std::string entry(const fs::path& archive, const std::string& name) {
        const auto read = runProcess({"unzip", "-p", archive.string(), archiveFolder + name});
        EXPECT_EQ(read.exitCode, 0) << name;
        return read.output;
    }
};

TEST_F(DiagnosticsExport, WithoutJournalsTheArchiveHoldsTheFolderTheSummaryAndTheReadme) {
    auto journal = this->journal();
    fs::create_directories(destination().parent_path());
    exportTo(*journal, destination());
    const std::string folder = archiveFolder;
    EXPECT_EQ(entriesOf(destination()),
              (std::set<std::string>{folder, folder + "summary.json", folder + "README.txt"}));
    EXPECT_EQ(entry(destination(), "README.txt"), diagnosticsArchiveReadme);
    // The size is pinned apart from the constant, so changing the text means changing this number
    // as well.
    EXPECT_EQ(entry(destination(), "README.txt").size(), 255u);
    const auto summary = coding::JSON::parse(entry(destination(), "summary.json"));
    EXPECT_EQ(summary["version"], "1.2.3");
    EXPECT_EQ(modeOf(destination()), 0600u);

    // The mode checked above is that of the archive file. This listing shows the modes stored
    // inside it, which decide how the entries are unpacked.
    const auto listing = runProcess({"bsdtar", "-tvf", destination().string()});
    ASSERT_EQ(listing.exitCode, 0);
    EXPECT_NE(listing.output.find("drwx------"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("-rw-------"), std::string::npos) << listing.output;
    EXPECT_EQ(listing.output.find("-rw-r--"), std::string::npos) << listing.output;
    // Makes unzip check each entry against its stored checksum.
    EXPECT_EQ(runProcess({"unzip", "-tq", destination().string()}).exitCode, 0);
}

TEST_F(DiagnosticsExport, CopiesOnlyTheRecordsOfTheCurrentSchemaWrittenAfresh) {
    auto journal = this->journal(Role::app, {1'048'576, 3, 512});
    journal->record(journalEvent());
    journal->recordWorker(journalWorkerSnapshot());
    journal->recordNetwork(journalNetworkSnapshot());
    // The records must be on disk before the file is read and rebuilt below.
    flush(*journal);
    const auto ours = journalFileText(logs() / "app-0.jsonl");
    auto schema2 = coding::JSON::parse(journalLines(logs() / "app-0.jsonl")[1]);
    // Valid in everything but its schema number, so the number alone must keep it out.
    schema2["schema"] = 2;
    auto unknownKey = coding::JSON::parse(journalLines(logs() / "app-0.jsonl")[1]);
    unknownKey["note"] = "not ours";
    // The file now holds three good lines, one of schema 2, a torn one, a blank one, one with an
    // additional key, and the first 40 characters of a record without a line end. Four of them
    // should reach the archive.
    placeFile(logs() / "app-0.jsonl",
              ours + schema2.dump() + "\n{\"schema\":1,\"ti\n\n" + unknownKey.dump() + "\n" + ours.substr(0, 40), 0600);
    // Neither line is a full record: the first is no JSON and the second has nothing but a schema.
    placeFile(logs() / "worker-1.jsonl", "damaged\n{\"schema\":1}\n", 0600);
    placeFile(logs() / "app-3.jsonl", ours, 0600);
    fs::create_directories(destination().parent_path());
    exportTo(*journal, destination());

    const std::string folder = archiveFolder;
    EXPECT_EQ(entriesOf(destination()), (std::set<std::string>{folder, folder + "summary.json", folder + "README.txt",
                                                               folder + "app-0.jsonl", folder + "worker-1.jsonl"}))
        << "index 3 is beyond the three files a role keeps";
    // A journal file without a usable record still gets its entry, left empty.
    EXPECT_EQ(entry(destination(), "worker-1.jsonl"), "");
    const auto copy = entry(destination(), "app-0.jsonl");
    // Our three lines, and the one with a key no record knows, without that key.
    const auto expected = ours + journalLines(logs() / "app-0.jsonl")[1] + "\n";
    // Python compares the parsed objects, so key order and spacing, which may change when records
    // are written afresh, do not count. The order of the lines does.
    const auto compared = runProcess({"python3", "-c",
                                      "import json,sys\n"
                                      "a=[json.loads(l) for l in sys.argv[1].splitlines()]\n"
                                      "b=[json.loads(l) for l in sys.argv[2].splitlines()]\n"
                                      "print('same' if a==b else 'differ')\n",
                                      copy, expected});
    EXPECT_EQ(compared.output, "same\n") << copy;
}

TEST_F(DiagnosticsExport, AJournalFileNotOursFailsTheExportAndLeavesTheDestination) {
    auto journal = this->journal();
    journal->recordWorker(journalWorkerSnapshot());
    flush(*journal);
    // Mode 0644 lets others read the journal file, and the export must refuse it rather than skip
    // it.
    fs::permissions(logs() / "app-0.jsonl", fs::perms(0644));
    fs::create_directories(destination().parent_path());
    placeFile(destination(), "the earlier archive", 0600);
    // Caught by hand rather than with a macro, because the failure's code has to be checked too.
    try {
        exportTo(*journal, destination());
        ADD_FAILURE() << "the export went through";
    } catch (const DiagnosticsJournalFailure& failure) {
        EXPECT_EQ(failure.code, DiagnosticsJournalFailure::readNoPermission);
    }
    EXPECT_EQ(journalFileText(destination()), "the earlier archive");
    // An export that fails must also clear away whatever it had begun beside the destination.
    EXPECT_EQ(namesIn(destination().parent_path()), std::set<std::string>{"diagnostics.zip"});
}

TEST_F(DiagnosticsExport, ASecondExportReplacesTheFirstAndTheArchiveIsPrivateUnderAnyUmask) {
    auto journal = this->journal();
    fs::create_directories(destination().parent_path());
    // With a umask of 0 nothing is masked out, so the private modes below have to be set by the
    // export and journal themselves.
    ScopedUmask open(0);
    exportTo(*journal, destination(), "first");
    exportTo(*journal, destination(), "second");
    EXPECT_EQ(coding::JSON::parse(entry(destination(), "summary.json"))["version"], "second");
    EXPECT_EQ(modeOf(destination()), 0600u);
    EXPECT_EQ(namesIn(destination().parent_path()), std::set<std::string>{"diagnostics.zip"});
    EXPECT_EQ(modeOf(logs()), 0700u);
}

TEST_F(DiagnosticsExport, ADestinationThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
    auto journal = this->journal();
    fs::create_directories(destination().parent_path());
    placeFile(destination().parent_path() / "a-file", "", 0600);
    // Three ways to fail: the parent folder is missing, the parent is a regular file, and the
    // destination is itself a folder.
    for (const auto& to : {destination().parent_path() / "missing" / "d.zip",
                           destination().parent_path() / "a-file" / "d.zip", destination().parent_path()}) {
        SCOPED_TRACE(to);
        EXPECT_THROW(exportTo(*journal, to), std::system_error);
        // Shows that no partial archive stays and that the missing parent folder was not created.
        EXPECT_EQ(namesIn(destination().parent_path()), std::set<std::string>{"a-file"});
    }
}

TEST_F(DiagnosticsExport, HoldsOneViewOfTheOtherRolesFilesWhileItRotatesAllTheTime) {
    // The size and count repeat the writer's arguments, 1024 and 6. Files this small fill quickly,
    // so rotation goes on during the exports.
    auto journal = this->journal(Role::app, {1024, 6, 16});
    const auto output = logs().parent_path() / "writer.out";
    BackgroundProcess writer({VANTELY_DIAGNOSTICS_JOURNAL_WRITER, logs().string(), "worker", "1024", "6"},
                             output.string());
    // Waits until the other process has reported its second write, so the first export already
    // finds worker records.
    ASSERT_TRUE(eventually([&] { return journalFileText(output).find("written 2\n") != std::string::npos; }));
    fs::create_directories(destination().parent_path());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A file renamed or removed by the rotation during an export must not surface as an error.
        ASSERT_NO_THROW(exportTo(*journal, destination()));
        EXPECT_EQ(runProcess({"unzip", "-tq", destination().string()}).exitCode, 0);
        // The writer's snapshots count up: oldest file first, one view holds
        // each once and none missing between the first and the last.
        std::vector<std::uint64_t> revisions;
        const auto entries = entriesOf(destination());
        // The highest index is the oldest file, so counting down from 5 to 0 collects the
        // revisions in the order they were written.
        for (int index = 5; index >= 0; --index) {
            const auto name = "worker-" + std::to_string(index) + ".jsonl";
            // Not every index has to exist yet.
            if (!entries.contains(archiveFolder + name)) continue;
            std::istringstream lines(entry(destination(), name));
            for (std::string line; std::getline(lines, line);) {
                const auto record = decodeJournalLine(line);
                // A line caught half written would not decode, so this also shows that the copies
                // hold whole records.
                ASSERT_TRUE(record) << line;
                if (const auto* worker = std::get_if<DiagnosticsJournalDetail::Worker>(&record->detail.value))
                    revisions.push_back(worker->value.intentRevision);
            }
        }
        // Without this, an export that held no worker records would pass the loop below unchecked.
        ASSERT_FALSE(revisions.empty());
        // Revisions 7, 8, 9 pass. A jump from 7 to 9 would mean a file was missed during rotation,
        // and 8 followed by 8 that one was copied twice.
        for (std::size_t at = 1; at < revisions.size(); ++at)
            ASSERT_EQ(revisions[at], revisions[at - 1] + 1) << "after revision " << revisions[at - 1];
    }
    writer.stop();
}

}  // namespace
}  // namespace vantely::testing
