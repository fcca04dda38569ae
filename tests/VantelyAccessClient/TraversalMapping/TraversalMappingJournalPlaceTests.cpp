// Where a process keeps the journal of its traversal mappings: the folder
// its identifier names, and the file its arguments choose.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessClient/TraversalMapping/TraversalMappingJournalPlace.hpp"

namespace vantely {
namespace {

TEST(TraversalMappingJournalPlace, TheApplicationRunsUnderItsIdentifierAndAnyOtherProgramUnderItsName) {
    struct Case {
        std::string processName;
        std::string identifier;
    };
    // The first row is the one name with an identifier of its own, and it must match in full:
    // vantely-link-bench begins the same way and still keeps its own name. Different programs
    // therefore get different journal folders.
    const std::vector<Case> cases{
        {"vantely-link", "com.quenvik.vantely.link"},
        {"VantelyAccessClient_TraversalMapping_tests", "VantelyAccessClient_TraversalMapping_tests"},
        {"vantely-link-bench", "vantely-link-bench"},
        {"vantely-link-mapping", "vantely-link-mapping"},
    };
    for (const auto& row : cases) EXPECT_EQ(traversalMappingIdentifier(row.processName), row.identifier);
}

TEST(TraversalMappingJournalPlace, TheNameComponentKeepsLettersMarksAndNumbersAndCutsAt128Scalars) {
    struct Case {
        std::string name;
        std::string identifier;
        std::string component;
    };
    // A scalar that is not a letter, mark or number becomes one underscore, and runs are not
    // merged: the three leading characters of ../a/b give three underscores, so no path separator
    // survives. A malformed byte counts as one scalar. The literal with \xfe is split because a c
    // directly after it would be read as another hexadecimal digit.
    const std::vector<Case> cases{
        {"the application", "com.quenvik.vantely.link", "com_quenvik_vantely_link"},
        {"a program name", "network-bench 2", "network_bench_2"},
        {"path characters", "../a/b", "___a_b"},
        {"letters of other scripts kept", "Größe.数字", "Größe_数字"},
        {"a combining mark kept", "e\u0301t\u00e9", "e\u0301t\u00e9"},
        {"other digits and numbers kept", "x\u0663\u00bd", "x\u0663\u00bd"},
        {"symbols and controls replaced", "a\u00a9b\tc\u200bd", "a_b_c_d"},
        {"one scalar of four bytes, one underscore", "a\U0001F600b", "a_b"},
        {"malformed UTF-8 byte by byte",
         std::string("ab\xff\xfe"
                     "c"),
         "ab__c"},
        {"empty", "", ""},
        {"exactly 128", std::string(128, 'a'), std::string(128, 'a')},
        {"129 cut", std::string(129, 'a'), std::string(128, 'a')},
        {"128 scalars of two bytes each",
         [] {
             std::string text;
             // 130 scalars of two bytes make 260 bytes, and the expected 128 scalars make 256. A
             // limit counted in bytes would cut this text at half that length.
             for (int index = 0; index < 130; ++index) text += "\u00e9";
             return text;
         }(),
         [] {
             std::string text;
             for (int index = 0; index < 128; ++index) text += "\u00e9";
             return text;
         }()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(traversalMappingNameComponent(row.identifier), row.component);
    }
}

TEST(TraversalMappingJournalPlace, TheArgumentsChooseTheJournalFileBenchmarkFirst) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string file;
    };
    // Arguments are compared as whole strings and the program's name is not skipped. The benchmark
    // flag wins over the worker flag in either order, so the choice follows a fixed precedence and
    // not the position.
    const std::vector<Case> cases{
        {"no arguments", {}, "foreground/journal.json"},
        {"the program alone", {"vantely-link"}, "foreground/journal.json"},
        {"the benchmark", {"vantely-link", "--network-benchmark"}, "command-line/journal.json"},
        {"the worker", {"vantely-link", "--after-login-worker"}, "journal.json"},
        {"both, benchmark last",
         {"vantely-link", "--after-login-worker", "--network-benchmark"},
         "command-line/journal.json"},
        {"both, benchmark first",
         {"vantely-link", "--network-benchmark", "--after-login-worker"},
         "command-line/journal.json"},
        {"matched exactly: a value joined on", {"vantely-link", "--network-benchmark=1"}, "foreground/journal.json"},
        {"matched exactly: a prefix", {"vantely-link", "--after-login"}, "foreground/journal.json"},
        {"matched exactly: case", {"vantely-link", "--After-Login-Worker"}, "foreground/journal.json"},
        {"any position, even the first", {"--after-login-worker"}, "journal.json"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(traversalMappingJournalFile(row.arguments).string(), row.file);
    }
}

TEST(TraversalMappingJournalPlace, TheJournalLiesUnderTheDataFolderInTheIdentifiersFolder) {
    files::UserEnvironment environment{.home = "/home/someone", .dataHome = "/data"};
    struct Case {
        std::vector<std::string> arguments;
        std::string directory;
        std::string path;
    };
    // The dots of the identifier appear as underscores, since the folder is named by the cleaned
    // component and not by the identifier itself.
    const std::string name = "/data/vantely-link/TraversalMappings/com_quenvik_vantely_link";
    // The worker's journal lies directly in the identifier's folder, the other two one folder
    // deeper. The three roles thus share a parent but have no file in common.
    const std::vector<Case> cases{
        {{"vantely-link"}, name + "/foreground", name + "/foreground/journal.json"},
        {{"vantely-link", "--after-login-worker"}, name, name + "/journal.json"},
        {{"vantely-link", "--network-benchmark"}, name + "/command-line", name + "/command-line/journal.json"},
    };
    for (const auto& row : cases) {
        const auto place = TraversalMappingJournalPlace::of(environment, "com.quenvik.vantely.link", row.arguments);
        // The directory includes the role's subfolder, so it is the direct parent of the journal
        // file and not the identifier's folder.
        EXPECT_EQ(place.directory.path().string(), row.directory);
        EXPECT_EQ(place.path().string(), row.path);
    }
    // An unset or relative XDG_DATA_HOME takes the default under the home folder.
    environment.dataHome = "relative";
    EXPECT_EQ(TraversalMappingJournalPlace::of(environment, "x", {}).path().string(),
              "/home/someone/.local/share/vantely-link/TraversalMappings/x/foreground/journal.json");
}

TEST(TraversalMappingJournalPlace, ThisProcessIsKnownByItsShortNameAndItsWholeCommandLine) {
    // The name has 42 characters, more than the 15 that Linux keeps as a thread's name, so a
    // result cut to that length would not match.
    EXPECT_EQ(currentProcessName(), "VantelyAccessClient_TraversalMapping_tests");
    const auto arguments = currentProcessArguments();
    // The next lines take the first argument, which an empty list does not have.
    ASSERT_FALSE(arguments.empty());
    // Just the ending is compared, because the first argument may carry whatever path the program
    // was started with.
    EXPECT_TRUE(arguments.front().ends_with("VantelyAccessClient_TraversalMapping_tests")) << arguments.front();
    EXPECT_EQ(traversalMappingJournalFile(arguments).string(), "foreground/journal.json");
}

}  // namespace
}  // namespace vantely
