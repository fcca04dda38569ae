#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "Platform/Files/UserDirectories.hpp"
#include "PortMappingEngine/MappingConfiguration.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "PortMappingEngine/MappingJournal.hpp"
#include "VantelyLinkMapping/MappingEngine.hpp"
#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"

namespace vantely {

/// The mapping engine of one client role: a coordinator over that role's
/// journal, which the engine holds exclusively from opening on. Holds no
/// mutable state of its own; each operation runs on the coordinator's or the
/// journal's actor.
class CoordinatorEngine final : public MappingEngine {
public:
    /// What follow() runs; the live one is followNetwork over the system's network.
    using FollowAction =
        std::function<runtime::asio::awaitable<void>(std::shared_ptr<MappingCoordinator>, ProviderSelection)>;

    /// Every coordinator it makes leases for 1800 s, reconciles every 60 s and
    /// retries after 30 s, up to 1800 s.
    static const MappingConfiguration configuration;

    /// Opens the journal at `path` (its folder made and owned, the lock taken)
    /// and builds the coordinator over it. A journal that cannot be decoded is
    /// moved aside (quarantined at the environment's wall-clock time) and the
    /// engine starts empty: the mappings it described expire with their leases,
    /// while keeping it would leave the role without port mapping for good. A
    /// journal of a newer version is never touched. Throws JournalFailure:
    /// the store's, the second load's, or writeFailed when the move failed.
    /// Blocks for the journal's load, as the journal itself does.
    static runtime::asio::awaitable<std::shared_ptr<CoordinatorEngine>> open(
        std::filesystem::path path, FollowAction follow,
        MappingCoordinator::Environment environment = MappingCoordinator::Environment::live());

    /// The running service's engine of `role`: open() of its journal
    /// (journalURL) with liveFollow, the folders on the way checked to be the
    /// user's and private, or made so. A data folder that cannot be found or
    /// used fails with writeFailed.
    static runtime::asio::awaitable<std::shared_ptr<CoordinatorEngine>> openForRole(MappingClientRole role,
                                                                                    files::UserEnvironment environment);

    /// followNetwork with the system's network readers and providers.
    static FollowAction liveFollow();

    CoordinatorEngine(std::shared_ptr<MappingCoordinator> coordinator, std::shared_ptr<MappingJournal> journal,
                      FollowAction follow);

    runtime::AsyncStream<MappingObservation> observations() const override;
    runtime::asio::awaitable<EngineDemand> demand(MappingIntent intent) override;
    runtime::asio::awaitable<void> follow(ProviderSelection selection) override;
    runtime::asio::awaitable<std::optional<NetworkGeneration>> forgetNetwork() override;
    runtime::asio::awaitable<bool> hasRecords() override;

    /// Ends the coordinator's tasks, which hold it (MappingCoordinator::stop):
    /// an engine that is let go without it lives on in them.
    runtime::asio::awaitable<void> stop() override;

private:
    const std::shared_ptr<MappingCoordinator> coordinator_;
    const std::shared_ptr<MappingJournal> journal_;
    const FollowAction follow_;
};

}  // namespace vantely
