/*
 * Opens a role's journal, builds a coordinator over it and forwards the engine's operations to the
 * two. Opening runs in a fixed order: the folder is checked, the store is opened, a corrupt
 * journal is moved aside, and only then are the journal and the coordinator made. The coordinator
 * and the engine share the journal, which is why `hasRecords` can read it directly while the other
 * operations go through the coordinator. A demand is handed out as a release closure over a shared
 * box.
 */
#include "VantelyLinkMapping/CoordinatorEngine.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "Platform/Files/PrivateDirectory.hpp"
#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingProviders/LiveNetworkFollowing.hpp"
#include "PortMappingEngine/DemandBox.hpp"
#include "VantelyLinkMapping/JournalLocation.hpp"

namespace vantely {
namespace {

/// Moves an undecodable journal aside while the store still holds its lock,
/// so the journal made over the store loads an empty one.
void quarantineCorruptJournal(FileJournalStore& store, JournalDate now) {
    // This load only tests whether the journal decodes; its result is dropped, and the journal
    // made afterwards loads again.
    try {
        store.load();
    } catch (const JournalFailure& failure) {
        // Only corruption justifies moving the file; any other failure, such as a journal of a
        // newer version, goes on to the caller with the file left in place.
        if (failure.error().kind != JournalError::Kind::corrupt) throw;
        store.quarantine(now);
    }
}

// Taking `box` by value keeps it alive in the coroutine frame until the release has finished, even
// if the closure that started it is gone.
runtime::asio::awaitable<void> giveBackDemand(std::shared_ptr<DemandBox> box) {
    auto demand = box->take();
    // An empty box means there is nothing left to release, so this ends without an error.
    if (!demand) co_return;
    auto releasing = demand->release();
    co_await std::move(releasing);
}

}  // namespace

const MappingConfiguration CoordinatorEngine::configuration{1800, std::chrono::seconds(60), std::chrono::seconds(30),
                                                            std::chrono::seconds(1800)};

runtime::asio::awaitable<std::shared_ptr<CoordinatorEngine>> CoordinatorEngine::open(
    std::filesystem::path path, FollowAction follow, MappingCoordinator::Environment environment) {
    auto store = std::make_unique<FileJournalStore>(std::move(path), true);
    // Must come before the next line, which moves the store into the journal; `environment` is
    // likewise still intact here and moved from only later.
    quarantineCorruptJournal(*store, environment.wallClock());
    auto journal = std::make_shared<MappingJournal>(std::move(store));
    auto making = MappingCoordinator::make(journal, configuration, std::move(environment));
    auto coordinator = co_await std::move(making);
    co_return std::make_shared<CoordinatorEngine>(std::move(coordinator), std::move(journal), std::move(follow));
}

runtime::asio::awaitable<std::shared_ptr<CoordinatorEngine>> CoordinatorEngine::openForRole(
    MappingClientRole role, files::UserEnvironment environment) {
    try {
        // The program's folders are checked on the way, as every user of them does.
        files::openPrivateDirectory(journalDirectory(role, environment), files::DirectoryCreation::madeWhenMissing);
    } catch (const std::system_error& error) {
        // Callers see a folder failure as the same `JournalFailure` that the store throws; the
        // text comes from the error code alone.
        throw JournalFailure(JournalError::writeFailed("journal folder: " + error.code().message()));
    }
    // Reached only after the folder check has succeeded, so a refused folder never gets a journal
    // opened in it.
    auto opening = open(journalURL(role, environment), liveFollow());
    auto engine = co_await std::move(opening);
    co_return engine;
}

CoordinatorEngine::FollowAction CoordinatorEngine::liveFollow() { return followLiveNetwork; }

CoordinatorEngine::CoordinatorEngine(std::shared_ptr<MappingCoordinator> coordinator,
                                     std::shared_ptr<MappingJournal> journal, FollowAction follow)
    : coordinator_(std::move(coordinator)), journal_(std::move(journal)), follow_(std::move(follow)) {}

runtime::AsyncStream<MappingObservation> CoordinatorEngine::observations() const {
    return coordinator_->observations();
}

runtime::asio::awaitable<EngineDemand> CoordinatorEngine::demand(MappingIntent intent) {
    auto demanding = coordinator_->demand(intent);
    MappingDemand made = co_await std::move(demanding);
    auto box = std::make_shared<DemandBox>(std::move(made));
    // Copies of the closure share this one box instead of each holding a demand, and calling one
    // starts the release.
    co_return EngineDemand{[box] { return giveBackDemand(box); }};
}

runtime::asio::awaitable<void> CoordinatorEngine::follow(ProviderSelection selection) {
    // Passes shared ownership of the coordinator, so the action can keep it alive independently of
    // the engine.
    auto following = follow_(coordinator_, selection);
    co_await std::move(following);
}

runtime::asio::awaitable<std::optional<NetworkGeneration>> CoordinatorEngine::forgetNetwork() {
    auto forgetting = coordinator_->forgetNetwork();
    const auto generation = co_await std::move(forgetting);
    co_return generation;
}

runtime::asio::awaitable<bool> CoordinatorEngine::hasRecords() {
    auto reading = journal_->allRecords();
    const auto records = co_await std::move(reading);
    // Counts whatever the journal holds, whether or not this engine's own demands led to it.
    co_return !records.empty();
}

runtime::asio::awaitable<void> CoordinatorEngine::stop() {
    auto stopping = coordinator_->stop();
    co_await std::move(stopping);
}

}  // namespace vantely
