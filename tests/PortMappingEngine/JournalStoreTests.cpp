/*
 * Exercises the journal's file format and the two stores that keep it, one on disk and one in
 * memory. The format tests feed text to the decoder and compare the exact error; the disk tests
 * open a store in a temporary folder and look at what is left there: modes, names, links and
 * contents. Opening a store makes missing folders, takes the lock and sweeps leftovers, while
 * loading and saving are separate calls. The lock lasts as long as the store object, so one store
 * must be gone before the next opens the same journal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/InMemoryJournalStore.hpp"
#include "PortMappingEngine/JournalFile.hpp"

#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/PortMappingEngine/JournalTesting.hpp"
#include "tests/support/ForkedChildren.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

using coding::JSON;
using testing::exampleJournalRecord;
using testing::journalErrorOf;
using testing::modeOf;
using testing::namesIn;
using testing::placeFile;
using testing::placeFolder;

/// The example record as JSON, with `operation` and `ownership` when given.
JSON storedJournalRecord(const char* operation = nullptr, std::optional<JSON> ownership = std::nullopt) {
    auto json = JSON::parse(testing::exampleJournalRecordText);
    if (operation) json["operation"] = operation;
    if (ownership) json["ownership"] = *ownership;
    return json;
}

JSON storedPCPOwnership(int version) { return {{"pcp", {{"version", version}, {"nonceHigh", 1}, {"nonceLow", 2}}}}; }

std::string journalText(JSON records, JSON version = 1) {
    return JSON{{"records", std::move(records)}, {"version", std::move(version)}}.dump();
}

const char* const otherStoredOperation = "00000000-0000-4000-8000-000000000001";
const char* const thirdStoredOperation = "00000000-0000-4000-8000-000000000002";

TEST(JournalFile, IsWrittenSortedWithoutWhitespaceRecordsFirst) {
    auto text = encodeJournalFile({exampleJournalRecord()});
    EXPECT_EQ(text, R"({"records":[)" + testing::exampleJournalRecordText + R"(],"version":1})");
    EXPECT_EQ(encodeJournalFile({}), R"({"records":[],"version":1})");
    testing::JournalRecordGenerator generator(7);
    auto records = generator.next(50);
    EXPECT_EQ(decodeJournalFile(encodeJournalFile(records)), records);
}

TEST(JournalFile, ARecordThatCannotBeWrittenFailsTheWrite) {
    auto record = exampleJournalRecord();
    // JSON has no form for infinity. The write must fail, since anything put in its place would
    // leave a journal that does not give the date back.
    record.updatedAt = JournalDate{std::numeric_limits<double>::infinity()};
    auto error = journalErrorOf([&] { encodeJournalFile({record}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, JournalError::Kind::writeFailed);
}

struct JournalFileCase {
    const char* label;
    std::string text;
    /// The failure, or nothing when it reads.
    std::optional<JournalError> failure;
    // Stays 0 for a text that is refused: the decoder throws before the list is assigned, so no
    // partial list gets out.
    std::size_t records = 0;
};

// The table also fixes the order of the checks: size, then JSON syntax, then version, then the
// records, then repeated operations, then PCP versions. The version comes before the records so
// that a journal of another version is reported as such, even when its records are missing or of a
// form that version 1 cannot read. Of several bad PCP versions the first in the list is named:
// with 2, 3 and 0 the error says 3.
TEST(JournalFile, ReadsOnlyWholeJournalsOfItsVersion) {
    using Error = JournalError;
    // Its first half is the truncated case. The parser accepts all of those size / 2 bytes and
    // fails just after them, hence the + 1 in the expected position; the empty file fails at byte
    // 1 in the same way.
    const std::string whole = journalText({storedJournalRecord()});
    // Spaces after the closing brace are legal JSON, so they can bring a journal to an exact size.
    // The empty journal `{"records":[],"version":1}` has 26 bytes, so with the limit of 4194304
    // this is 4194278 spaces; with one space more the size alone refuses it.
    const std::string padding(journalFileSizeLimit - journalText(JSON::array()).size(), ' ');
    const JournalFileCase cases[] = {
        {"one record", whole, std::nullopt, 1},
        {"members in another order, unknown ones ignored", R"({"version":1,"extra":[1],"records":[]})", std::nullopt},
        {"an empty file", "", Error::corrupt("The given data was not valid JSON (byte 1).")},
        {"a truncated file", whole.substr(0, whole.size() / 2),
         Error::corrupt("The given data was not valid JSON (byte " + std::to_string(whole.size() / 2 + 1) + ").")},
        {"no JSON", "journal", Error::corrupt("The given data was not valid JSON (byte 1).")},
        {"no object", "[]", Error::corrupt("Expected an object but found array.")},
        {"no version", R"({"records":[]})", Error::corrupt("No value associated with key \"version\".")},
        {"a version of text", journalText(JSON::array(), "1"),
         Error::corrupt("version: Expected an integer but found string.")},
        {"a version with a fraction", journalText(JSON::array(), 1.5),
         Error::corrupt("version: Expected an integer but found number.")},
        {"version 2 without records", R"({"version":2})", Error::unsupportedVersion(2)},
        {"version 2 whose records are no array", journalText("none", 2), Error::unsupportedVersion(2)},
        {"version 0 with records that do not read", journalText({{{"operation", 5}}}, 0), Error::unsupportedVersion(0)},
        {"version 1 without records", R"({"version":1})", Error::corrupt("No value associated with key \"records\".")},
        {"records that are no array", journalText("none"),
         Error::corrupt("records: Expected an array but found string.")},
        {"a repeated operation",
         journalText({storedJournalRecord(), storedJournalRecord(otherStoredOperation), storedJournalRecord()}),
         Error::corrupt("duplicate operations")},
        {"PCP version 1", journalText({storedJournalRecord(nullptr, storedPCPOwnership(1))}), std::nullopt, 1},
        {"PCP version 2", journalText({storedJournalRecord(nullptr, storedPCPOwnership(2))}), std::nullopt, 1},
        {"PCP version 0", journalText({storedJournalRecord(nullptr, storedPCPOwnership(0))}),
         Error::corrupt("PCP version 0")},
        {"the first bad PCP version is named",
         journalText({storedJournalRecord(nullptr, storedPCPOwnership(2)),
                      storedJournalRecord(otherStoredOperation, storedPCPOwnership(3)),
                      storedJournalRecord(thirdStoredOperation, storedPCPOwnership(0))}),
         Error::corrupt("PCP version 3")},
        {"repeated operations are found before PCP versions",
         journalText({storedJournalRecord(nullptr, storedPCPOwnership(3)), storedJournalRecord()}),
         Error::corrupt("duplicate operations")},
        {"an ownership with two case keys",
         journalText({storedJournalRecord(nullptr, JSON{{"natPMP", JSON::object()}, {"systemDNSSD", JSON::object()}})}),
         Error::corrupt("records: ownership: Invalid number of keys found, expected one.")},
        {"an address with a leading zero",
         [] {
             auto record = storedJournalRecord();
             // The form is ambiguous: `inet_aton` takes 020 as octal and gives 16, while a decimal
             // reading gives 20. Refusing it leaves one reading for each address.
             record["domain"]["internalAddress"] = "192.168.1.020";
             return journalText({record});
         }(),
         Error::corrupt("records: domain: internalAddress: not an address")},
        {"transport 4",
         [] {
             auto record = storedJournalRecord();
             record["domain"]["transport"] = 4;
             return journalText({record});
         }(),
         Error::corrupt("records: domain: transport: unknown protocol 4")},
        {"port 65536",
         [] {
             auto record = storedJournalRecord();
             // One above 65535, the largest 16-bit value. It must be refused, because cut to 16
             // bits it would become port 0.
             record["requestedExternalPort"] = 65536;
             return journalText({record});
         }(),
         Error::corrupt("records: requestedExternalPort: Number 65536 does not fit.")},
        {"exactly the largest size", journalText(JSON::array()) + padding, std::nullopt},
        {"one byte more, never parsed", journalText(JSON::array()) + padding + " ",
         Error::corrupt("journal larger than 4194304 bytes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<JournalRecord> records;
        EXPECT_EQ(journalErrorOf([&] { records = decodeJournalFile(c.text); }), c.failure);
        EXPECT_EQ(records.size(), c.records);
    }
}

class FileJournalStoreTest : public ::testing::Test {
public:
    // Must come first: members are initialised in the order they are declared, and the two paths
    // below are derived from it. Each test gets its own fixture and so its own folder.
    testing::TemporaryDirectory temporary;
    fs::path folder = temporary.path();
    fs::path journal = folder / "journal.json";
};

TEST_F(FileJournalStoreTest, AFirstStartMakesThePrivateFoldersAndTheLockAndLoadsNothing) {
    // With a umask of 0 nothing narrows the modes asked for, so the 0700 and 0600 below must come
    // from the store itself.
    testing::ScopedUmask mask(0);
    auto nested = folder / "made" / "below" / "journal.json";
    // The `true` says that the store owns the folder; the next test compares it with `false`.
    FileJournalStore store(nested, true);
    EXPECT_EQ(store.path(), nested);
    EXPECT_EQ(modeOf(folder / "made"), 0700u);
    EXPECT_EQ(modeOf(folder / "made" / "below"), 0700u);
    EXPECT_EQ(modeOf(folder / "made" / "below" / ".journal.json.lock"), 0600u);
    EXPECT_EQ(namesIn(folder / "made" / "below"), std::set<std::string>{".journal.json.lock"});
    EXPECT_TRUE(store.load().empty());
}

TEST_F(FileJournalStoreTest, OnlyAnOwnedFolderIsMadePrivate) {
    for (bool owns : {true, false}) {
        SCOPED_TRACE(owns ? "owned" : "not owned");
        auto existing = folder / (owns ? "owned" : "shared");
        placeFolder(existing, 0755);
        FileJournalStore store(existing / "journal.json", owns);
        EXPECT_EQ(modeOf(existing), owns ? 0700u : 0755u);
    }
}

TEST_F(FileJournalStoreTest, AFolderThatCannotBeTheJournalsFailsTheOpening) {
    placeFile(folder / "file", "x");
    EXPECT_EQ(journalErrorOf([&] { FileJournalStore(folder / "file" / "journal.json", true); }),
              JournalError::writeFailed("Not a directory"));
    EXPECT_EQ(journalErrorOf([&] { FileJournalStore(folder / "", true); }),
              JournalError::writeFailed("Invalid argument"))
        << "a path that names no file";
    // Ends the test here for other users, after the checks above have run, because `chown` to
    // another user needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    auto theirs = folder / "theirs";
    placeFolder(theirs, 0755);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(journalErrorOf([&] { FileJournalStore(theirs / "journal.json", true); }),
              JournalError::writeFailed("Operation not permitted"));
    // Opening has to check the owner before it touches the mode; a later check would already have
    // changed another user's folder to 0700.
    EXPECT_EQ(modeOf(theirs), 0755u) << "root could have changed it, but it is not the journal's";
    EXPECT_EQ(journalErrorOf([&] { FileJournalStore(theirs / "journal.json", false); }), std::nullopt)
        << "a folder the store does not own is taken as it is";
}

TEST_F(FileJournalStoreTest, ASavedJournalIsAPrivateFileThatReadsBackEqual) {
    testing::JournalRecordGenerator generator(16);
    auto records = generator.next(16);
    {
        // The block ends this store's life and frees its lock. Without it, opening the second
        // store at the end of the test would fail as locked.
        FileJournalStore store(journal, true);
        store.save(records);
        EXPECT_EQ(store.load(), records);
        store.save({exampleJournalRecord()});
    }
    EXPECT_EQ(temporary.read("journal.json"), encodeJournalFile({exampleJournalRecord()}));
    EXPECT_EQ(modeOf(journal), 0600u);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{".journal.json.lock", "journal.json"}));
    EXPECT_EQ(FileJournalStore(journal, true).load(), std::vector{exampleJournalRecord()});
}

/// What `folder` holds: each name with its contents, a link's target or "folder".
std::map<std::string, std::string> journalFolderContents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Looks at the link itself. `status` would follow it and report the target's kind, and a
        // dangling link would look like a missing file.
        auto status = fs::symlink_status(entry.path());
        std::string& held = contents[entry.path().filename()];
        if (fs::is_symlink(status))
            held = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status))
            held = "folder";
        else
            held.assign(std::istreambuf_iterator<char>(std::ifstream(entry.path(), std::ios::binary).rdbuf()), {});
    }
    return contents;
}

TEST_F(FileJournalStoreTest, AJournalThatDoesNotReadStaysAsItIsAndTheStoreStaysUsable) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> place;
        JournalError::Kind failure;
    };
    const Case cases[] = {
        {"an empty file", [](const fs::path& path) { placeFile(path, ""); }, JournalError::Kind::corrupt},
        {"a truncated file",
         [](const fs::path& path) { placeFile(path, journalText({storedJournalRecord()}).substr(0, 99)); },
         JournalError::Kind::corrupt},
        {"version 2", [](const fs::path& path) { placeFile(path, R"({"version":2})"); },
         JournalError::Kind::unsupportedVersion},
        {"a link to a journal, not followed",
         [](const fs::path& path) {
             // The target is a whole valid journal, so a load that followed the link would
             // succeed; the failure shows that it was not followed.
             placeFile(path.parent_path() / "elsewhere", journalText({storedJournalRecord()}));
             fs::create_symlink("elsewhere", path);
         },
         JournalError::Kind::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TemporaryDirectory scratch;
        fs::path path = fs::path(scratch.path()) / "journal.json";
        c.place(path);
        FileJournalStore store(path, true);
        // Taken after opening, so the lock file is in both snapshots and only the failed load can
        // make a difference.
        auto before = journalFolderContents(scratch.path());
        auto error = journalErrorOf([&] { store.load(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, c.failure) << *error;
        EXPECT_EQ(journalFolderContents(scratch.path()), before);
        // No reset is needed after a failed load. In the link case the load that follows also
        // shows that the save put a regular file in place of the link, since a link would be
        // refused again.
        store.save({exampleJournalRecord()});
        EXPECT_EQ(store.load(), std::vector{exampleJournalRecord()}) << "a save replaces what did not read";
    }
}

TEST_F(FileJournalStoreTest, AReadFailureIsDescribedByItsError) {
    const std::pair<std::function<void(const fs::path&)>, const char*> cases[] = {
        {[](const fs::path& path) { fs::create_symlink("elsewhere", path); }, "Too many levels of symbolic links"},
        {[](const fs::path& path) { placeFolder(path); }, "Is a directory"}};
    for (const auto& [place, description] : cases) {
        SCOPED_TRACE(description);
        fs::remove_all(journal);
        place(journal);
        FileJournalStore store(journal, true);
        EXPECT_EQ(journalErrorOf([&] { store.load(); }), JournalError::unreadable(description));
    }
}

TEST_F(FileJournalStoreTest, ALinkInPlaceOfTheLockFileIsNeverFollowed) {
    // If the open followed this link while creating the lock file, it would create `elsewhere`;
    // the last check rules that out.
    fs::create_symlink("elsewhere", folder / ".journal.json.lock");
    EXPECT_EQ(journalErrorOf([&] { FileJournalStore(journal, true); }),
              JournalError::writeFailed("lock file: errno " + std::to_string(ELOOP)));
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

TEST_F(FileJournalStoreTest, OneHolderAtATimeInThisProcessOrAnother) {
    {
        FileJournalStore holder(journal, true);
        // The lock has to hold between two opens in one process as well. Classic `fcntl` record
        // locks belong to the process and would let the second store in.
        EXPECT_EQ(journalErrorOf([&] { FileJournalStore(journal, true); }), JournalError::locked())
            << "a second store in the same process";
        auto lockedOut = [&](int) {
            return journalErrorOf([&] { FileJournalStore(journal, true); }) == JournalError::locked();
        };
        EXPECT_EQ(testing::runInChildrenAtOnce(1, lockedOut), 0) << "a store in another process";
    }
    EXPECT_EQ(journalErrorOf([&] { FileJournalStore(journal, true); }), std::nullopt) << "free once released";
    // Deleting it on release would break the lock: a process that had the old file open could lock
    // it while another locked a new file of the same name, and both would take the journal as
    // theirs.
    EXPECT_TRUE(fs::exists(folder / ".journal.json.lock")) << "the lock file stays";
}

TEST_F(FileJournalStoreTest, OpeningSweepsWhatInterruptedSavesLeftAndNothingElse) {
    // Three forms of leftover: the journal's name with a leading dot and a `.tmp` ending, the same
    // with an `.sb-` part after it, and a bare `.sb-` name.
    const std::set<std::string> swept = {".journal.json.A.tmp", ".journal.json.A.tmp.sb-B", ".sb-C",
                                         ".journal.json.0123456789abcdef.tmp"};
    // Near misses that must stay: a quarantined copy, a hidden name without `.tmp`, another
    // journal's temporary file and one without the leading dot. A wider pattern would delete files
    // that are not this store's leftovers.
    const std::set<std::string> kept = {".journal.json.lock", "journal.json",      "journal.json.corrupt-5",
                                        ".journal.json.A",    ".other.json.A.tmp", "journal.json.tmp"};
    for (const auto& name : swept) placeFile(folder / name, "x");
    for (const auto& name : kept) placeFile(folder / name, name == "journal.json" ? encodeJournalFile({}) : "x");
    FileJournalStore store(journal, true);
    EXPECT_EQ(namesIn(folder), kept);
}

TEST_F(FileJournalStoreTest, QuarantineSetsTheJournalAsideWithoutReplacingAnEarlierCopy) {
    FileJournalStore store(journal, true);
    struct Case {
        const char* label;
        double unixSeconds;
        const char* name;
    };
    // The name carries whole seconds, cut toward zero: 1.9 gives 1, -0.9 gives 0 and -1.9 gives
    // -1, whose sign makes the double hyphen. When a name is taken, a counter from 2 is added, so
    // the second and third copies for second 1 end in `-1-2` and `-1-3`.
    const Case cases[] = {
        {"1970-01-01 00:00:01.9", 1.9, "journal.json.corrupt-1"},
        {"the same second again", 1.2, "journal.json.corrupt-1-2"},
        {"and a third time", 1.0, "journal.json.corrupt-1-3"},
        {"a fraction before 1970 truncates to 0", -0.9, "journal.json.corrupt-0"},
        {"before 1970", -1.9, "journal.json.corrupt--1"},
        {"2024", 1'700'000'000.5, "journal.json.corrupt-1700000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto records = std::vector{testing::intendedJournalRecord(testing::journalOperation(1), c.unixSeconds)};
        // Each pass needs a new save, because the quarantine of the pass before moved the journal
        // away.
        store.save(records);
        EXPECT_EQ(store.quarantine(JournalDate::fromUnixSeconds(c.unixSeconds)), folder / c.name);
        EXPECT_TRUE(store.load().empty()) << "no journal after the move";
        EXPECT_EQ(decodeJournalFile(temporary.read(c.name)), records);
    }
    // The last pass left no journal, and quarantining nothing is an error, unlike loading nothing.
    EXPECT_EQ(journalErrorOf([&] { store.quarantine(JournalDate::fromUnixSeconds(1)); }),
              JournalError::writeFailed("No such file or directory"));
}

TEST(InMemoryJournalStore, FailsEverySaveWhileToldToAndKeepsItsList) {
    auto first = std::vector{exampleJournalRecord()};
    InMemoryJournalStore store(first);
    EXPECT_EQ(store.load(), first);
    store.failSaves(true);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(journalErrorOf([&] { store.save({}); }), JournalError::writeFailed("injected failure"));
    // The refused saves carried an empty list, so a store that changed its list before failing
    // would be empty here.
    EXPECT_EQ(store.saved(), first);
    EXPECT_EQ(store.load(), first);
    store.failSaves(false);
    store.save({});
    EXPECT_TRUE(store.saved().empty());
}

}  // namespace
}  // namespace vantely
