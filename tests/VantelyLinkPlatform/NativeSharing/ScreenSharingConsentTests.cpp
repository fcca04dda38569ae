// The process-wide consent settings: what is installed, what comes back when
// an installation goes, in any order, and the default password file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"

namespace vantely {
namespace {

// Exercises the install and remove cycle of the consent settings. Each install returns a handle,
// and destroying the handle takes its settings out again, so the scopes and resets in the tests
// decide what installed() reports. This helper gives each installation its own passwordFile, which
// serves as a label showing whose settings are in force. The prompt is only tested for presence
// and never run. The settings are shared by the whole process, so a test must drop its handles
// before it ends or the checks for an absent prompt would fail.
ScreenSharingConsentSettings consentSettingsWithFile(std::string passwordFile) {
    ScreenSharingConsentSettings settings;
    settings.prompt = [](ConsentRequest) -> runtime::asio::awaitable<bool> { co_return true; };
    settings.passwordFile = std::move(passwordFile);
    return settings;
}

/// Sets HOME for one test and puts it back.
class ScopedConsentHome {
public:
    explicit ScopedConsentHome(const char* value) {
        // Copied into a string before HOME changes, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("HOME")) previous_ = old;
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    ~ScopedConsentHome() {
        if (previous_)
            setenv("HOME", previous_->c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Empty when HOME was not set at all, so the destructor unsets it instead of leaving an empty
    // value.
    std::optional<std::string> previous_;
};

TEST(ScreenSharingConsent, NothingInstalledMeansNoPromptAndTheDefaultFile) {
    const auto settings = ScreenSharingConsent::installed();
    EXPECT_FALSE(settings.prompt);
    EXPECT_EQ(settings.passwordFile, ScreenSharingConsentSettings::defaultPasswordFile());
}

TEST(ScreenSharingConsent, TheDefaultPasswordFileIsUnderHome) {
    {
        ScopedConsentHome home("/home/someone");
        EXPECT_EQ(ScreenSharingConsentSettings::defaultPasswordFile(), "/home/someone/.vnc/passwd");
    }
    {
        ScopedConsentHome home(nullptr);
        EXPECT_EQ(ScreenSharingConsentSettings::defaultPasswordFile(), "");
    }
}

TEST(ScreenSharingConsent, TheLatestInstallationIsInForceUntilItGoes) {
    {
        auto outer = ScreenSharingConsent::install(consentSettingsWithFile("outer"));
        EXPECT_EQ(ScreenSharingConsent::installed().passwordFile, "outer");
        EXPECT_TRUE(ScreenSharingConsent::installed().prompt);
        {
            auto inner = ScreenSharingConsent::install(consentSettingsWithFile("inner"));
            EXPECT_EQ(ScreenSharingConsent::installed().passwordFile, "inner");
        }
        EXPECT_EQ(ScreenSharingConsent::installed().passwordFile, "outer");
    }
    EXPECT_FALSE(ScreenSharingConsent::installed().prompt);
}

TEST(ScreenSharingConsent, RemovingOutOfOrderNeverBringsBackARemovedOne) {
    // Held in optionals so the test picks the order of removal; plain locals would always go in
    // reverse order of creation.
    std::optional<ScreenSharingConsent::Installation> first(
        ScreenSharingConsent::install(consentSettingsWithFile("first")));
    std::optional<ScreenSharingConsent::Installation> second(
        ScreenSharingConsent::install(consentSettingsWithFile("second")));
    std::optional<ScreenSharingConsent::Installation> third(
        ScreenSharingConsent::install(consentSettingsWithFile("third")));
    // Removes the middle entry: third stays in force, and first must follow it.
    second.reset();
    EXPECT_EQ(ScreenSharingConsent::installed().passwordFile, "third");
    third.reset();
    EXPECT_EQ(ScreenSharingConsent::installed().passwordFile, "first") << "not the removed second";
    first.reset();
    EXPECT_FALSE(ScreenSharingConsent::installed().prompt);
}

TEST(ScreenSharingConsent, AMovedInstallationIsRemovedOnceByItsLastHolder) {
    std::optional<ScreenSharingConsent::Installation> moved;
    {
        auto installation = ScreenSharingConsent::install(consentSettingsWithFile("moved"));
        // The moved-from handle dies at the closing brace and must leave the settings installed.
        moved.emplace(std::move(installation));
    }
    EXPECT_EQ(ScreenSharingConsent::installed().passwordFile, "moved");
    moved.reset();
    EXPECT_FALSE(ScreenSharingConsent::installed().prompt);
}

TEST(ScreenSharingConsent, InstallingAndReadingFromManyThreads) {
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index)
        threads.emplace_back([index] {
            for (int round = 0; round < 200; ++round) {
                auto installation =
                    ScreenSharingConsent::install(consentSettingsWithFile("thread " + std::to_string(index)));
                // Another thread's installation may be the latest, so the file name is
                // unpredictable. This thread still holds its own handle, so some prompt must be
                // present.
                EXPECT_TRUE(ScreenSharingConsent::installed().prompt);
            }
        });
    // After the joins all 1600 handles (8 threads, 200 rounds) are gone, so nothing may remain
    // installed.
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(ScreenSharingConsent::installed().prompt);
}

}  // namespace
}  // namespace vantely
