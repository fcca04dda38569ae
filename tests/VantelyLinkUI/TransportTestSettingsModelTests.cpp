/*
 * Tests the transport test settings model, first over a scripted in-memory store and then over the
 * live store in a temporary home folder. The scripted tests count loads, saves and observed
 * changes, which pins down that a policy takes effect only once its save succeeds and that an
 * unreadable store quietly gives the default. The live tests redirect the environment before the
 * store is asked for, so the user's own settings are never touched, and they check what is on disk
 * through a second model or a damaged file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Runtime/Observation.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "tests/support/ObservedChanges.hpp"

namespace vantely {
namespace {

using testing::ObservedChanges;

constexpr TransportTestPolicy transportTestsNoUDP{.directTCP = true, .directUDP = false};
constexpr TransportTestPolicy transportTestsNoTCP{.directTCP = false, .directUDP = true};

/// A store in memory that counts its use and fails when told to.
struct TransportTestsScriptedStore {
    // Starts with a policy other than the default, so a test can tell a value that was loaded from
    // one the model fell back to.
    TransportTestPolicy stored = transportTestsNoTCP;
    bool loadFails = false;
    bool saveFails = false;
    int loads = 0;
    std::vector<TransportTestPolicy> saves;

    TransportTestSettings settings() {
        return TransportTestSettings(
            [this] {
                // Loads and saves are both counted before any failure is thrown, so failed
                // attempts show up too.
                ++loads;
                if (loadFails) throw std::system_error(std::make_error_code(std::errc::file_too_large));
                return stored;
            },
            [this](const TransportTestPolicy& policy) {
                saves.push_back(policy);
                if (saveFails) throw std::runtime_error("disk full");
                stored = policy;
            });
    }
};

TEST(TransportTestSettingsModelTests, ReadsTheStoredPolicyOnce) {
    TransportTestsScriptedStore store;
    TransportTestSettingsModel model(store.settings(), false);
    EXPECT_EQ(model.policy(), transportTestsNoTCP);
    EXPECT_FALSE(model.saveFailed());
    EXPECT_FALSE(model.isPreview());
    // Reading the policy does not go back to the store; the one load serves the model's whole
    // life.
    EXPECT_EQ(store.loads, 1);
}

TEST(TransportTestSettingsModelTests, AnUnreadableStoreGivesBothRoutesQuietly) {
    TransportTestsScriptedStore store;
    store.loadFails = true;
    TransportTestSettingsModel model(store.settings(), false);
    EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());
    // A failed load is not reported as a failed save, even though the policy had to be replaced by
    // the default.
    EXPECT_FALSE(model.saveFailed());
}

TEST(TransportTestSettingsModelTests, AChangeIsSavedAndPutInForce) {
    TransportTestsScriptedStore store;
    TransportTestSettingsModel model(store.settings(), false);
    // The observer reads just the policy, so its count rises for a change of policy and not for
    // other state of the model.
    ObservedChanges changes([&] { (void)model.policy(); });

    model.setPolicy(transportTestsNoUDP);
    EXPECT_EQ(model.policy(), transportTestsNoUDP);
    EXPECT_EQ(store.saves, std::vector{transportTestsNoUDP});
    EXPECT_EQ(changes.count(), 1);

    model.resetToDefault();
    EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());
    EXPECT_EQ(store.saves.back(), TransportTestPolicy::defaultPolicy());
    EXPECT_EQ(changes.count(), 2);
}

TEST(TransportTestSettingsModelTests, AFailedSaveKeepsThePolicyUntilASaveWorks) {
    TransportTestsScriptedStore store;
    store.stored = TransportTestPolicy::defaultPolicy();
    store.saveFails = true;
    TransportTestSettingsModel model(store.settings(), false);
    ObservedChanges policyChanges([&] { (void)model.policy(); });

    // The second round sends the same policy again. The first was refused, so it still differs
    // from the one in force and must be tried again: one save after the first round, two after the
    // second.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        model.setPolicy(transportTestsNoUDP);
        EXPECT_TRUE(model.policy().directUDP);
        EXPECT_TRUE(model.saveFailed());
        EXPECT_EQ(store.saves.size(), static_cast<std::size_t>(attempt));
    }
    // Observers were never told of a policy that did not take effect.
    EXPECT_EQ(policyChanges.count(), 0);

    store.saveFails = false;
    model.setPolicy(transportTestsNoUDP);
    EXPECT_EQ(model.policy(), transportTestsNoUDP);
    EXPECT_FALSE(model.saveFailed());
}

TEST(TransportTestSettingsModelTests, TheSamePolicyAgainSavesNothing) {
    // Repeats the check with a failure already showing, since an unchanged policy must not clear
    // that either.
    for (bool afterFailure : {false, true}) {
        SCOPED_TRACE(afterFailure);
        TransportTestsScriptedStore store;
        TransportTestSettingsModel model(store.settings(), false);
        if (afterFailure) {
            store.saveFails = true;
            model.setPolicy(transportTestsNoUDP);
            ASSERT_TRUE(model.saveFailed());
        }
        // The baseline is 0 in the first round and 1 in the second, where the refused attempt was
        // recorded.
        auto saves = store.saves.size();
        ObservedChanges changes([&] {
            (void)model.policy();
            (void)model.saveFailed();
        });

        // This is the stored policy, still in force in both rounds because the refused change
        // never replaced it.
        model.setPolicy(transportTestsNoTCP);
        EXPECT_EQ(store.saves.size(), saves);
        EXPECT_EQ(model.saveFailed(), afterFailure);
        EXPECT_EQ(changes.count(), 0);
    }
}

TEST(TransportTestSettingsModelTests, APreviewNeitherReadsNorWrites) {
    TransportTestsScriptedStore store;
    TransportTestSettingsModel model(store.settings(), true);
    EXPECT_TRUE(model.isPreview());
    // The store holds a different policy, so the default here shows that the preview did not read
    // it.
    EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());

    model.setPolicy(transportTestsNoUDP);
    // A preview's changes take effect in memory alone, so the model can still be operated without
    // a store.
    EXPECT_EQ(model.policy(), transportTestsNoUDP);
    model.resetToDefault();
    EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());
    EXPECT_EQ(store.loads, 0);
    EXPECT_TRUE(store.saves.empty());
    EXPECT_FALSE(model.saveFailed());
}

/// A fresh home for the process (HOME set, XDG_DATA_HOME unset), put back
/// as it was at the end.
class TransportTestSettingsHome : public ::testing::Test {
protected:
    void SetUp() override {
        auto pattern = (std::filesystem::temp_directory_path() / "transport-tests-home-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so the string must be writable and
        // home_ is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        // The old values have to be saved before the lines below overwrite them.
        keep("HOME", savedHome_);
        keep("XDG_DATA_HOME", savedDataHome_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }

    void TearDown() override {
        restore("HOME", savedHome_);
        restore("XDG_DATA_HOME", savedDataHome_);
        // With an error code the removal does not throw, so a leftover file cannot fail a test
        // that has already finished.
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    std::filesystem::path settingsFile() const {
        // With XDG_DATA_HOME unset, the standard place for a program's data is .local/share under
        // the home folder, which is why the fixture clears that variable.
        return home_ / ".local/share/vantely-link" / TransportTestSettings::fileName;
    }

    std::filesystem::path home_;

private:
    static void keep(const char* name, std::optional<std::string>& saved) {
        // A variable that was not set stays without a value, so restore() can remove it again
        // instead of leaving it set but empty.
        if (const char* value = std::getenv(name)) saved = value;
    }
    static void restore(const char* name, const std::optional<std::string>& saved) {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> savedHome_;
    std::optional<std::string> savedDataHome_;
};

TEST_F(TransportTestSettingsHome, TheLiveStoreKeepsTheChoiceForTheNextLaunch) {
    {
        // The inner block ends the first model before the second is made, so the choice can reach
        // the second one only through the file.
        TransportTestSettingsModel model(TransportTestSettings::live(), false);
        EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());
        model.setPolicy(transportTestsNoTCP);
        EXPECT_FALSE(model.saveFailed());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(settingsFile()));
    TransportTestSettingsModel relaunched(TransportTestSettings::live(), false);
    EXPECT_EQ(relaunched.policy(), transportTestsNoTCP);
}

TEST_F(TransportTestSettingsHome, ALiveFileThatIsNoPolicyGivesBothRoutes) {
    // Three ways to be no policy: an empty file, JSON that lacks one of the two routes, and a long
    // run of blanks. The half-filled one must not be taken in part, so directTCP comes back on.
    const std::string contents[] = {"", "{\"directTCP\":false}", std::string(1025, ' ')};
    for (const auto& content : contents) {
        SCOPED_TRACE(content.size());
        // Saving first creates the folders, which opening a stream would not do. The contents are
        // then replaced; the stream is a temporary, so it is flushed and closed before the model
        // reads the file.
        TransportTestSettings::live().save(transportTestsNoTCP);
        std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << content;
        TransportTestSettingsModel model(TransportTestSettings::live(), false);
        EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());
        EXPECT_FALSE(model.saveFailed());
    }
}

TEST_F(TransportTestSettingsHome, ALiveFolderThatCannotBeMadeShowsTheFailure) {
    // A file where the program's folder belongs: no user, not even the
    // superuser, can save there.
    std::filesystem::create_directories(settingsFile().parent_path().parent_path());
    // The parent folder was made just above, so this puts a plain file at the very path the store
    // needs as a folder.
    std::ofstream(settingsFile().parent_path()) << "in the way";
    TransportTestSettingsModel model(TransportTestSettings::live(), false);
    // Loading stays quiet in this state; only the attempt to save brings out the failure, and the
    // policy stays as it was.
    EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());
    model.setPolicy(transportTestsNoUDP);
    EXPECT_TRUE(model.saveFailed());
    EXPECT_EQ(model.policy(), TransportTestPolicy::defaultPolicy());
}

}  // namespace
}  // namespace vantely
