// The intent store on disk: what each state of the folder gives to a read and
// to a write, and what a write leaves behind.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <system_error>

#include "tests/VantelyLinkPlatform/Worker/AfterLoginIntentTesting.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;
using AfterLoginIntentFiles = AfterLoginFolder;

// This is 18446744073709551615. A document with it can still be read, but a write has no next
// revision to give and must fail rather than wrap round to 0.
constexpr auto largestRevision = std::numeric_limits<std::uint64_t>::max();

/// A document padded with spaces to exactly `size` bytes.
std::string paddedDocument(std::size_t size) {
    // The size must not be below the length of the unpadded text, since the unsigned subtraction
    // would wrap. Here the text has 41 bytes, so 2048 adds 2007 spaces. JSON allows trailing
    // spaces, which leaves the size as the only thing that can make the document unacceptable.
    auto text = intentDocument(7, true);
    text.append(size - text.size(), ' ');
    return text;
}

// One state of the folder and what the store makes of it. The read and the write run one after the
// other on the same folder, so a read that altered the state would show in the write's outcome.
struct FolderCase {
    const char* name;
    /// Puts the folder (made 0700 and empty before) in the state of the case.
    std::function<void(const fs::path& folder)> arrange;
    /// What load() gives, then what setEnabled(true) gives.
    std::string loaded;
    // The text also selects the later checks: one that starts with "v1 " means that the write
    // succeeded, anything else that it must have changed nothing.
    std::string enabled;
};

// Two kinds of refusal run through the rows. A symbolic link in place of the folder, the document
// or the lock gives unavailable, while wrong contents, modes, file types or link counts give
// corruptState. A write never repairs a corrupt document by replacing it. Revision 0 is accepted
// only as disabled, the same state that a folder without a document gives.
const FolderCase folderCases[] = {
    {"no document", [](const fs::path&) {}, "v1 r0 disabled", "v1 r1 enabled"},
    {"revision 1 enabled", [](const fs::path& f) { placeFile(f / "intent-v1.json", intentDocument(1, true)); },
     "v1 r1 enabled", "v1 r2 enabled"},
    {"revision 0 disabled", [](const fs::path& f) { placeFile(f / "intent-v1.json", intentDocument(0, false)); },
     "v1 r0 disabled", "v1 r1 enabled"},
    {"revision 0 enabled", [](const fs::path& f) { placeFile(f / "intent-v1.json", intentDocument(0, true)); },
     "corruptState", "corruptState"},
    {"2048 bytes", [](const fs::path& f) { placeFile(f / "intent-v1.json", paddedDocument(2048)); }, "v1 r7 enabled",
     "v1 r8 enabled"},
    {"2049 bytes", [](const fs::path& f) { placeFile(f / "intent-v1.json", paddedDocument(2049)); }, "corruptState",
     "corruptState"},
    {"empty", [](const fs::path& f) { placeFile(f / "intent-v1.json", ""); }, "corruptState", "corruptState"},
    {"keys in another order, and one unknown",
     [](const fs::path& f) {
         // Neither the order of the keys nor an unknown one matters to the read, and the write
         // goes on from revision 4 to 5.
         placeFile(f / "intent-v1.json", R"({"version":1,"note":"x","revision":4,"enabled":false})");
     },
     "v1 r4 disabled", "v1 r5 enabled"},
    {"version 2",
     [](const fs::path& f) { placeFile(f / "intent-v1.json", R"({"version":2,"revision":1,"enabled":true})"); },
     "corruptState", "corruptState"},
    {"revision missing", [](const fs::path& f) { placeFile(f / "intent-v1.json", R"({"version":1,"enabled":true})"); },
     "corruptState", "corruptState"},
    {"negative revision",
     [](const fs::path& f) { placeFile(f / "intent-v1.json", R"({"version":1,"revision":-1,"enabled":true})"); },
     "corruptState", "corruptState"},
    {"enabled as text",
     [](const fs::path& f) { placeFile(f / "intent-v1.json", R"({"version":1,"revision":1,"enabled":"yes"})"); },
     "corruptState", "corruptState"},
    {"not JSON", [](const fs::path& f) { placeFile(f / "intent-v1.json", "{\"version\":1,"); }, "corruptState",
     "corruptState"},
    {"an array", [](const fs::path& f) { placeFile(f / "intent-v1.json", "[1,2,true]"); }, "corruptState",
     "corruptState"},
    {"the largest revision",
     [](const fs::path& f) { placeFile(f / "intent-v1.json", intentDocument(largestRevision, false)); },
     "v1 r18446744073709551615 disabled", "corruptState"},
    {"mode 0644", [](const fs::path& f) { placeFile(f / "intent-v1.json", intentDocument(1, true), 0644); },
     "corruptState", "corruptState"},
    {"mode 0400", [](const fs::path& f) { placeFile(f / "intent-v1.json", intentDocument(1, true), 0400); },
     "corruptState", "corruptState"},
    {"a hard link",
     [](const fs::path& f) {
         // The contents are those of an accepted row, so the second name, which raises the link
         // count to 2, is what gets the document refused.
         placeFile(f / "intent-v1.json", intentDocument(1, true));
         fs::create_hard_link(f / "intent-v1.json", f / "other");
     },
     "corruptState", "corruptState"},
    {"a symbolic link",
     [](const fs::path& f) {
         // The target is itself an acceptable document, so the refusal comes from the link and not
         // from what it leads to.
         placeFile(f / "elsewhere.json", intentDocument(1, true));
         fs::create_symlink("elsewhere.json", f / "intent-v1.json");
     },
     "unavailable", "unavailable"},
    {"a dangling symbolic link", [](const fs::path& f) { fs::create_symlink("missing", f / "intent-v1.json"); },
     "unavailable", "unavailable"},
    {"a folder in its place", [](const fs::path& f) { placeFolder(f / "intent-v1.json"); }, "corruptState",
     "corruptState"},
    {"a FIFO in its place", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "intent-v1.json").c_str(), 0600), 0); },
     "corruptState", "corruptState"},
    {"the intent lock with mode 0644", [](const fs::path& f) { placeFile(f / "intent.lock", "", 0644); },
     "corruptState", "corruptState"},
    {"the intent lock a symbolic link",
     [](const fs::path& f) {
         // The lock file behind the link is an ordinary one, which again leaves the link as the
         // only reason to refuse.
         placeFile(f / "real.lock", "");
         fs::create_symlink("real.lock", f / "intent.lock");
     },
     "unavailable", "unavailable"},
    {"the folder with mode 0750", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0750), 0); }, "corruptState",
     "corruptState"},
    {"the folder with mode 0500", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0500), 0); }, "corruptState",
     "corruptState"},
    {"the folder a symbolic link",
     [](const fs::path& f) {
         // The real folder moves aside and a relative link takes its name, so the path still leads
         // to the same folder, but through a link.
         fs::rename(f, f.parent_path() / "real");
         fs::create_symlink("real", f);
     },
     "unavailable", "unavailable"},
};

// AfterLoginFolder already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class AfterLoginIntentFolderStates : public AfterLoginFolder, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(AfterLoginIntentFolderStates, ReadAndWriteAsTheStateAllows) {
    const auto& c = GetParam();
    placeFolder(folder());
    c.arrange(folder());
    // Taken after the arrangement, so that entries a row makes itself, such as "real", are not
    // held against the store.
    const auto namesBefore = namesIn(scratch.path());
    // symlink_status looks at the link itself, so a dangling link counts as present, where a plain
    // exists() would follow it and say no.
    const bool hadDocument = fs::exists(fs::symlink_status(document()));
    // The text is read for regular files only: opening a FIFO for reading would block until some
    // writer came.
    const auto before = hadDocument && fs::is_regular_file(fs::symlink_status(document())) ? documentText() : "";

    EXPECT_EQ(outcomeOf([&] { return store().load(); }), c.loaded);
    EXPECT_EQ(outcomeOf([&] { return store().setEnabled(true); }), c.enabled);

    if (c.enabled.starts_with("v1 ")) {
        EXPECT_EQ(outcomeOf([&] { return store().load(); }), c.enabled) << "the write is what is read";
        EXPECT_EQ(modeOf(document()), 0600u);
    } else if (hadDocument && fs::is_regular_file(fs::symlink_status(document()))) {
        EXPECT_EQ(documentText(), before) << "a failed write leaves the document";
    }
    EXPECT_EQ(namesIn(scratch.path()), namesBefore) << "nothing made beside the folder";
    // is_directory follows links, so the folder behind a symbolic link is searched for temporary
    // files as well.
    if (fs::is_directory(folder())) {
        EXPECT_EQ(temporaryIntentFiles(folder()), std::set<std::string>{});
    }
}

// Test names keep only letters and digits, so "2048 bytes" becomes "2048bytes". Two rows must
// still differ after that, because GoogleTest requires unique names.
INSTANTIATE_TEST_SUITE_P(AfterLoginIntentFiles, AfterLoginIntentFolderStates, ::testing::ValuesIn(folderCases),
                         [](const auto& info) { return caseTestName(info.param.name); });

TEST_F(AfterLoginIntentFiles, AFirstReadMakesOnlyThePrivateFolderAndTheIntentLock) {
    // None of these three levels exists yet, so the read has to make them all.
    const auto nested = fs::path(scratch.path()) / "data" / "vantely-link" / "AfterLogin";
    EXPECT_EQ(outcomeOf([&] { return AfterLoginIntentFileStore::inFolder(nested).load(); }), "v1 r0 disabled");
    // Revision 0 is only reported, not written: the read leaves no document behind.
    EXPECT_EQ(namesIn(nested), std::set<std::string>{"intent.lock"});
    EXPECT_EQ(modeOf(nested / "intent.lock"), 0600u);
    // The walk covers AfterLogin, vantely-link and data, and stops before the scratch folder,
    // which the store did not make.
    for (auto path = nested; path != fs::path(scratch.path()); path = path.parent_path())
        EXPECT_EQ(modeOf(path), 0700u) << path;
    // The lock file carries no data; what counts is the kernel's lock on it.
    EXPECT_EQ(fs::file_size(nested / "intent.lock"), 0u);
}

TEST_F(AfterLoginIntentFiles, EveryWriteRaisesTheRevisionWhateverTheFlag) {
    const auto intents = store();
    EXPECT_EQ(outcomeOf([&] { return intents.setEnabled(true); }), "v1 r1 enabled");
    // Writing the same flag again is a write like any other, so the revision goes from 1 to 2
    // without a change of state.
    EXPECT_EQ(outcomeOf([&] { return intents.setEnabled(true); }), "v1 r2 enabled");
    EXPECT_EQ(outcomeOf([&] { return intents.setEnabled(false); }), "v1 r3 disabled");
    EXPECT_EQ(outcomeOf([&] { return intents.setEnabled(false); }), "v1 r4 disabled");
    EXPECT_EQ(outcomeOf([&] { return intents.load(); }), "v1 r4 disabled");
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"intent-v1.json", "intent.lock"}));
    // Both sides are parsed so that the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(documentText()),
              nlohmann::json::parse(R"({"version":1,"revision":4,"enabled":false})"));
}

TEST_F(AfterLoginIntentFiles, WrittenFilesArePrivateWhateverTheUmask) {
    // A umask of 0 takes no bits away, so the private modes must come from the store's own calls.
    const ScopedUmask permissive(0);
    EXPECT_EQ(outcomeOf([&] { return store().setEnabled(true); }), "v1 r1 enabled");
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(document()), 0600u);
    EXPECT_EQ(modeOf(folder() / "intent.lock"), 0600u);
    // A umask of 0777 strips all bits from a newly created file. The document can only end up with
    // 0600 if its mode is set explicitly after creation.
    const ScopedUmask closed(0777);
    EXPECT_EQ(outcomeOf([&] { return store().setEnabled(false); }), "v1 r2 disabled");
    EXPECT_EQ(modeOf(document()), 0600u);
}

TEST_F(AfterLoginIntentFiles, TheClosureRecordReadsAndWritesACopyOfTheStore) {
    // The store made here is a temporary that is gone at the end of the statement, so the closures
    // must own what they use and not refer back to it.
    const AfterLoginIntentStore intents = store().intentStore();
    EXPECT_EQ(describeIntent(intents.setEnabled(true)), "v1 r1 enabled");
    EXPECT_EQ(describeIntent(intents.load()), "v1 r1 enabled");
    EXPECT_EQ(outcomeOf([&] { return store().load(); }), "v1 r1 enabled");
}

TEST_F(AfterLoginIntentFiles, AWriteRemovesTheTemporaryFileAKilledWriterLeft) {
    ASSERT_EQ(outcomeOf([&] { return store().setEnabled(true); }), "v1 r1 enabled");
    // This name has the form the store gives its temporary files. The next one differs in the base
    // name, so it belongs to someone else and must survive the write.
    const std::string leftover = ".intent-v1.json.00112233445566aa.tmp";
    const std::string another = ".other.00112233445566aa.tmp";
    // The leftover is a valid document with revision 9, so a store that picked it up would betray
    // itself by that number.
    placeFile(folder() / leftover, intentDocument(9, true));
    placeFile(folder() / another, "");
    EXPECT_EQ(outcomeOf([&] { return store().load(); }), "v1 r1 enabled") << "a read leaves it";
    EXPECT_EQ(outcomeOf([&] { return store().setEnabled(false); }), "v1 r2 disabled");
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{another, "intent-v1.json", "intent.lock"}));
}

TEST_F(AfterLoginIntentFiles, AFolderThatCannotBeMadeThrowsTheSystemsError) {
    placeFile(fs::path(scratch.path()) / "file", "");
    // The parent is a regular file, so no folder can be made beneath it, whatever the permissions.
    const auto store = AfterLoginIntentFileStore::inFolder(fs::path(scratch.path()) / "file" / "AfterLogin");
    try {
        store.load();
        FAIL() << "a folder under a file was made";
    } catch (const std::system_error& error) {
        // The caller gets the system's own error code here and not one of the store's failure
        // cases.
        EXPECT_EQ(error.code(), std::errc::not_a_directory);
    }
}

}  // namespace
}  // namespace vantely::testing
