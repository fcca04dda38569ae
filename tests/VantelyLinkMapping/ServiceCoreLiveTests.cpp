/*
 * Starts real service cores through MappingServiceCore::live and checks how each answers a hello,
 * which depends on whether its journal could be opened on disk. The fixture sends every hello
 * under a fresh random connection id and reads the refusal, if there is one, out of the reply.
 * Cores held side by side over one temporary data folder play the part of separate processes, so a
 * core has to stay in scope for as long as its journal is meant to be held.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkMapping/MappingServiceCore.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace service_core_live {

class LiveCoreTest : public ::testing::Test {
protected:
    // Both callbacks do nothing, since the tests judge a core by its replies and its folder alone.
    std::shared_ptr<MappingServiceCore> liveCore(MappingClientRole role, const files::UserEnvironment& environment) {
        return MappingServiceCore::live(
            peer_.executor(), role, environment, [](const MappingStateSnapshot&) {}, [](bool) {});
    }
    MappingReply hello(const std::shared_ptr<MappingServiceCore>& core, MappingClientRole role) {
        return awaitOn(
            peer_.executor(),
            core->handle(MappingCommand{MappingCommand::Hello{1, role, MappingPolicy{false}}}, UUID::random()));
    }
    static std::optional<MappingServiceError> refusalOf(const MappingReply& reply) {
        const auto* failure = std::get_if<MappingReply::Failure>(&reply.value);
        return failure == nullptr ? std::nullopt : std::optional(failure->error);
    }

    PeerThread peer_;
};

TEST_F(LiveCoreTest, EachRoleOpensItsOwnJournalInTheDataFolderOnce) {
    const TemporaryDirectory data;
    const files::UserEnvironment environment{.dataHome = data.path()};
    const auto app = liveCore(MappingClientRole::app, environment);
    EXPECT_EQ(refusalOf(hello(app, MappingClientRole::app)), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(data.file("vantely-link/PortMapping/app")));
    // A second process of the same role finds the journal held.
    const auto secondApp = liveCore(MappingClientRole::app, environment);
    EXPECT_EQ(refusalOf(hello(secondApp, MappingClientRole::app)), MappingServiceError::journalBusy);
    const auto worker = liveCore(MappingClientRole::worker, environment);
    // The worker opens a journal of its own, so it succeeds while `app` still holds the other one.
    EXPECT_EQ(refusalOf(hello(worker, MappingClientRole::worker)), std::nullopt);
    // This core was made for the worker role, so a hello that names another role is refused
    // although the journal is open.
    EXPECT_EQ(refusalOf(hello(worker, MappingClientRole::app)), MappingServiceError::invalidRequest);
}

TEST_F(LiveCoreTest, WithoutAUsableDataFolderTheJournalIsUnavailable) {
    // Both folders are relative paths, and neither gives the journal a place.
    const auto core = liveCore(MappingClientRole::app, {.home = "home", .dataHome = "data"});
    EXPECT_EQ(refusalOf(hello(core, MappingClientRole::app)), MappingServiceError::journalUnavailable);
}

}  // namespace service_core_live
}  // namespace vantely::testing
