/*
 * Checks how a policy of two switches, directTCP and directUDP, is kept in a small JSON file. The
 * tests go through the settings object's load and save, reaching the file either from a user
 * environment or from an explicit path. A missing file means the default policy, while a file that
 * exists must decode fully and fit in 1024 bytes. Saving has to create missing folders, replace
 * the old content and leave nothing else beside the file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

/// The policy `load` gave, or what it failed with: "too large" for the
/// file-too-large error, "decoding" for content that is no policy.
struct LoadedSettings {
    std::optional<TransportTestPolicy> policy;
    std::string failure;
};

// Turns the outcome of a load into a value, so that one table can hold both good rows and failing
// ones. An exception of another type passes through and fails the test.
LoadedSettings loadSettingsFrom(const TransportTestSettings& settings) {
    try {
        return {settings.load(), ""};
    } catch (const std::system_error& error) {
        // Another system error keeps its own message, so a failing row prints what really went
        // wrong.
        return {std::nullopt, error.code() == std::errc::file_too_large ? "too large" : error.what()};
    } catch (const coding::DecodingError&) {
        return {std::nullopt, "decoding"};
    }
}

/// Settings as the program keeps them, in a data folder of the test's own.
struct SettingsFolder {
    // Must stay the first member: members are initialised in the order of declaration, and the two
    // below take their paths from this folder.
    TemporaryDirectory directory;
    files::UserEnvironment environment{.home = std::nullopt, .dataHome = directory.file("data")};
    TransportTestSettings settings = TransportTestSettings::live(environment);

    // Spelled out rather than asked of the settings, so that a change in where `live` puts the
    // file shows up as a failure.
    std::filesystem::path file() const { return directory.file("data/vantely-link/transport-tests.json"); }
    void write(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        // The mode after create_directories depends on the umask. This sets it to 0700, the mode
        // that a save is expected to give the folder.
        std::filesystem::permissions(file().parent_path(), std::filesystem::perms::owner_all);
        directory.write("data/vantely-link/transport-tests.json", text);
    }
};

TEST(TransportTestSettings, WithoutAFileTheDefaultPolicyHoldsAndNothingIsMade) {
    SettingsFolder folder;
    auto loaded = loadSettingsFrom(folder.settings);
    ASSERT_TRUE(loaded.policy.has_value()) << loaded.failure;
    EXPECT_EQ(*loaded.policy, TransportTestPolicy::defaultPolicy());
    // Loading must stay a pure read: falling back to the default may not create the data folder.
    EXPECT_FALSE(std::filesystem::exists(folder.directory.file("data")));
}

TEST(TransportTestSettings, LoadsTheStoredPolicyOrFails) {
    const std::string offOn = R"({"directTCP":false,"directUDP":true})";
    struct Case {
        const char* label;
        std::string text;
        std::optional<TransportTestPolicy> policy;
        std::string failure;
    };
    // JSON allows blanks after the value, so the padded rows differ from the first one only in
    // size. The text has 36 bytes: 988 blanks bring it to 1024, which still loads, and one more
    // makes it too large.
    const Case cases[] = {
        {"direct TCP off", offOn, TransportTestPolicy{false, true}, ""},
        {"keys in another order, one more", R"({"note":"kept by a later version","directUDP":false,"directTCP":true})",
         TransportTestPolicy{true, false}, ""},
        {"only directTCP", R"({"directTCP":false})", std::nullopt, "decoding"},
        {"a switch as text", R"({"directTCP":"false","directUDP":true})", std::nullopt, "decoding"},
        {"empty", "", std::nullopt, "decoding"},
        {"1024 bytes", offOn + std::string(1024 - offOn.size(), ' '), TransportTestPolicy{false, true}, ""},
        {"1025 bytes", offOn + std::string(1025 - offOn.size(), ' '), std::nullopt, "too large"},
        {"a megabyte", offOn + std::string(1 << 20, ' '), std::nullopt, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets a new folder, so no file from an earlier row can be read.
        SettingsFolder folder;
        folder.write(c.text);
        auto loaded = loadSettingsFrom(folder.settings);
        EXPECT_EQ(loaded.policy, c.policy);
        EXPECT_EQ(loaded.failure, c.failure);
    }
}

TEST(TransportTestSettings, SavesIntoMissingFoldersAndReplacesTheFileWhole) {
    SettingsFolder folder;
    folder.settings.save(TransportTestPolicy{true, false});
    ASSERT_TRUE(std::filesystem::exists(folder.file()));
    // Compared as parsed JSON, since key order and spacing are not part of the format.
    auto json = coding::JSON::parse(folder.directory.read("data/vantely-link/transport-tests.json"));
    EXPECT_EQ(json, coding::JSON::parse(R"({"directTCP":true,"directUDP":false})"));
    EXPECT_EQ(folder.settings.load(), (TransportTestPolicy{true, false}));

    // Both switches differ between file and default handling only by what was stored, so this
    // second load shows that the newer save won.
    folder.settings.save(TransportTestPolicy{false, false});
    EXPECT_EQ(folder.settings.load(), (TransportTestPolicy{false, false}));
    EXPECT_EQ(TransportTestSettings(folder.file()).load(), (TransportTestPolicy{false, false}))
        << "the settings over a path read the same file";
    for (const auto& entry : std::filesystem::directory_iterator(folder.file().parent_path()))
        EXPECT_EQ(entry.path().filename(), "transport-tests.json") << "no temporary file stays";
    struct stat status {};
    ASSERT_EQ(::stat(folder.file().parent_path().c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits. This test never calls `write`, so the mode comes from the save itself.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(TransportTestSettings, SettingsOverAPathKeepTheirOwnFile) {
    TemporaryDirectory directory;
    // Neither `a` nor `b` exists yet, so the first load sees a missing file and the save has to
    // make both levels.
    TransportTestSettings settings(std::filesystem::path(directory.file("a/b/settings.json")));
    EXPECT_EQ(settings.load(), TransportTestPolicy::defaultPolicy());
    settings.save(TransportTestPolicy{false, true});
    EXPECT_EQ(settings.load(), (TransportTestPolicy{false, true}));
    EXPECT_TRUE(std::filesystem::exists(directory.file("a/b/settings.json")));
}

TEST(TransportTestSettings, WithoutADataFolderEveryUseFails) {
    // Building the settings must not throw; the error belongs to each use. A load may not answer
    // with the default policy here, as it does when only the file is missing.
    auto settings = TransportTestSettings::live(files::UserEnvironment{});
    EXPECT_THROW(settings.load(), std::system_error);
    EXPECT_THROW(settings.save(TransportTestPolicy::defaultPolicy()), std::system_error);
}

}  // namespace
}  // namespace vantely::testing
