/*
 * Builds the coordinator that keeps this process's router mappings, with its journal on disk. The
 * journal's place is worked out and its folder opened first, then the store, the journal and the
 * coordinator are stacked on it, each taking over the one before. A failure at any step leaves no
 * coordinator behind for the caller.
 */
#include "VantelyAccessClient/TraversalMapping/TraversalMappingCoordinator.hpp"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Platform/Files/PrivateDirectory.hpp"
#include "PortMappingEngine/FileJournalStore.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingJournalPlace.hpp"

namespace vantely {

const MappingConfiguration traversalMappingConfiguration{600, std::chrono::seconds(60), std::chrono::seconds(5),
                                                         std::chrono::seconds(60)};

runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>> makeTraversalMappingCoordinator(
    files::UserEnvironment userEnvironment, std::string identifier, std::vector<std::string> arguments,
    MappingCoordinator::Environment environment) {
    // Declared outside the try block, so that only the folder's errors are translated; what the
    // store, the journal or the coordinator throws below passes through untouched.
    std::filesystem::path path;
    try {
        const auto place = TraversalMappingJournalPlace::of(userEnvironment, identifier, arguments);
        // The program's folders are checked on the way, as every user of them does.
        files::openPrivateDirectory(place.directory, files::DirectoryCreation::madeWhenMissing);
        path = place.path();
    } catch (const std::system_error& error) {
        // Only the error code's message is carried over, under a prefix that tells a folder
        // failure from a failed write of the journal itself.
        throw JournalFailure(JournalError::writeFailed("journal folder: " + error.code().message()));
    } catch (const std::invalid_argument&) {
        throw JournalFailure(JournalError::writeFailed("journal folder: not below the data folder"));
    }
    auto store = std::make_unique<FileJournalStore>(std::move(path), true);
    auto journal = std::make_shared<MappingJournal>(std::move(store));
    auto making = MappingCoordinator::make(std::move(journal), traversalMappingConfiguration, std::move(environment));
    co_return co_await std::move(making);
}

}  // namespace vantely
