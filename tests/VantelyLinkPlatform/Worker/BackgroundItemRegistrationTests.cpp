/*
 * Checks how the worker is described to the login system: the translation of login item states
 * into the client's statuses, and the definition built from a user's folders. The definition test
 * sets service variables in its own process while the definition is built, then compares the
 * complete variable list, so a leaked variable would show as an extra entry.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "VantelyLinkPlatform/Worker/BackgroundItemRegistration.hpp"

namespace vantely {
namespace {

struct ItemStateCase {
    login::LoginItemState state;
    BackgroundItemStatus status;
};

// The two sides use different words for the same condition: `blocked` becomes `requiresApproval`,
// and `executableMissing` becomes `notFound`.
const ItemStateCase itemStateCases[] = {
    {login::LoginItemState::notInstalled, BackgroundItemStatus::notRegistered},
    {login::LoginItemState::enabled, BackgroundItemStatus::enabled},
    {login::LoginItemState::blocked, BackgroundItemStatus::requiresApproval},
    {login::LoginItemState::executableMissing, BackgroundItemStatus::notFound},
    {login::LoginItemState::unknown, BackgroundItemStatus::unknown},
};

class BackgroundItemStatusOfLoginItem : public ::testing::TestWithParam<ItemStateCase> {};

TEST_P(BackgroundItemStatusOfLoginItem, MapsEachState) {
    EXPECT_EQ(backgroundItemStatus(GetParam().state), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Rows, BackgroundItemStatusOfLoginItem, ::testing::ValuesIn(itemStateCases));

TEST(AfterLoginItemDefinition, StartsThisProgramAsTheWorkerWithTheSharedFoldersAndNoServiceVariable) {
    // `mkdtemp` overwrites the six X characters in place, so the template has to be a writable
    // string, which afterwards holds the real path.
    std::string scratch = (std::filesystem::temp_directory_path() / "worker-definition-XXXXXX").string();
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    // The folders are given distinct values so that each can be recognised in the result.
    // `stateHome` is left empty to show that an unset folder produces no variable.
    files::UserEnvironment environment{.home = "/nonexistent",
                                       .dataHome = "/data",
                                       .stateHome = std::nullopt,
                                       .runtimeDirectory = scratch,
                                       .configHome = "/config"};

    // The worker reads the configuration in the shared folders; what this process was started with stays here.
    ::setenv("VANTELY_ACCESS_SERVICE_URL", "http://127.0.0.1:9", 1);
    ::setenv("VANTELY_ACCESS_SERVICE_HOST", "access.example.org", 1);
    // Built while both service variables are set; they are removed right afterwards so that later
    // tests in this process do not inherit them.
    login::LoginItemDefinition definition = afterLoginItemDefinition(environment);
    ::unsetenv("VANTELY_ACCESS_SERVICE_URL");
    ::unsetenv("VANTELY_ACCESS_SERVICE_HOST");

    EXPECT_EQ(definition.unitName, "com.quenvik.vantely.link.after-login");
    // The link resolves to the running program, which here is the test binary itself.
    EXPECT_EQ(definition.executable, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(definition.arguments, std::vector<std::string>{"--after-login-worker"});
    std::vector<std::pair<std::string, std::string>> variables;
    for (const auto& variable : definition.environment) variables.emplace_back(variable.name, variable.value);
    // Compares order as well as content: the policy revision first, then the data and
    // configuration folders, with no entry for the state folder, the home or the service.
    EXPECT_EQ(variables, (std::vector<std::pair<std::string, std::string>>{
                             {"VANTELY_LINK_WORKER_POLICY_REVISION", "1"},
                             {"XDG_DATA_HOME", "/data"},
                             {"XDG_CONFIG_HOME", "/config"}}));
    // Socket and lock share one subfolder of the runtime directory, not of the data folder.
    EXPECT_EQ(definition.socketPath, std::filesystem::path(scratch) / "vantely-link" / "after-login.sock");
    EXPECT_EQ(definition.lockPath, std::filesystem::path(scratch) / "vantely-link" / "worker.lock");
    EXPECT_NO_THROW(login::requireRepresentable(definition));
    std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace vantely
