#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/OperationTurn.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMapping/MappingObservation.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "VantelyLinkMapping/EngineDemand.hpp"
#include "VantelyLinkMapping/MappingEngine.hpp"
#include "VantelyLinkMapping/MappingStateReducer.hpp"
#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkMappingProtocol/MappingPolicy.hpp"
#include "VantelyLinkMappingProtocol/MappingReply.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"

namespace vantely {

/// The heart of the mapping service process: turns the demands that the
/// connected clients declare into demands on the mapping engine, follows the
/// network while they last (and, without them, while the journal still holds
/// records to clean up, for a bounded time), and publishes the service's
/// state. It knows each client connection only by the UUID the front end drew.
///
/// An actor. Commands, disconnections and idle re-checks take the busy flag
/// first and run one at a time in arrival order, waits on the engine
/// included; observations and publications run on the actor between their
/// steps. Besides its strand it owns four tasks: the observation reader, the
/// follower, the idle re-check and the publication delay. The follower holds
/// only its engine and selection; the others hold the core weakly.
///
/// Files by concern: MappingServiceCore.cpp (state, construction, demanded
/// listeners), MappingServiceCoreFollowing.cpp (following and the idle
/// policy), MappingServiceCorePublication.cpp (observations, snapshot,
/// publication), MappingServiceCoreCommands.cpp (commands, disconnection,
/// opening the engine), MappingServiceCoreLive.cpp (the running service's core).
class MappingServiceCore : public std::enable_shared_from_this<MappingServiceCore> {
public:
    /// Opens the engine of a role; throws JournalFailure (PortMappingEngine/JournalError.hpp)
    /// when the journal cannot be opened.
    using Opener = std::function<runtime::asio::awaitable<std::shared_ptr<MappingEngine>>(MappingClientRole)>;

    struct Settings {
        runtime::Clock clock;
        /// Period of the re-check while following without demands.
        runtime::Clock::duration idleRecheck;
        /// Longest time the core follows without demands.
        runtime::Clock::duration idleFollowLimit;
        /// Receives each published snapshot, on the actor.
        std::function<void(const MappingStateSnapshot&)> publish;
        /// True when following starts, false when it stops, on the actor.
        std::function<void(bool)> activity;
        Opener open;
        /// The role of the process, fixed from the start: a hello of another
        /// role is refused as if an earlier hello had fixed it. The journal
        /// still opens at the first hello.
        std::optional<MappingClientRole> role;
    };

    static std::shared_ptr<MappingServiceCore> make(const runtime::asio::any_io_executor& executor, Settings settings);
    /// The core of the running service for `role`: re-checks every 5 s, stops
    /// following 600 s after the demands went, on the continuous clock, and
    /// opens the role's journal in the data folder `environment` places.
    static std::shared_ptr<MappingServiceCore> live(const runtime::asio::any_io_executor& executor,
                                                    MappingClientRole role, files::UserEnvironment environment,
                                                    std::function<void(const MappingStateSnapshot&)> publish,
                                                    std::function<void(bool)> activity);

    MappingServiceCore(const MappingServiceCore&) = delete;
    MappingServiceCore& operator=(const MappingServiceCore&) = delete;
    /// Cancels the observer, follower, idle re-check and publication tasks;
    /// never blocks.
    ~MappingServiceCore();

    /// Answers one command of `connection`; refusals are failure replies.
    runtime::asio::awaitable<MappingReply> handle(MappingCommand command, UUID connection);
    /// `connection` has ended: its demands go back to the engine, and every
    /// later command of it is refused as not introduced.
    runtime::asio::awaitable<void> disconnected(UUID connection);
    /// The current state; building it changes nothing.
    runtime::asio::awaitable<MappingStateSnapshot> snapshot();
    /// The end of the service: after the command or disconnection under way,
    /// ends the core's tasks and the engine's, touching no router (the
    /// journal keeps what the next process must clean up). Nothing of the
    /// core is used afterwards.
    runtime::asio::awaitable<void> shutdown();

private:
    struct Entry {
        MappingDemandSpec wanted;
        EngineDemand demand;
    };
    /// One connection that said hello.
    struct Connection {
        /// The generation of the last declaration applied; none before the first.
        std::optional<std::uint64_t> generation;
        /// Its demands in declared order.
        std::vector<MappingDemandSpec> declared;
        /// One entry per declared demand, by its id.
        std::unordered_map<UUID, Entry> demands;
    };

    MappingServiceCore(const runtime::asio::any_io_executor& executor, Settings settings);

    // State and demanded listeners.
    /// The listeners the connections demand: connections by the text of their
    /// UUID, demands in declared order, each listener once at its first place.
    std::vector<Listener> activeDemands() const;

    // Commands, disconnection and the engine's opening.
    runtime::asio::awaitable<MappingReply> handleOnActor(MappingCommand command, UUID connection);
    runtime::asio::awaitable<void> disconnectedOnActor(UUID connection);
    runtime::asio::awaitable<void> shutdownOnActor();
    runtime::asio::awaitable<void> hello(const MappingCommand::Hello& hello, UUID connection);
    runtime::asio::awaitable<void> declare(const MappingCommand::Declare& declaration, UUID connection);
    runtime::asio::awaitable<void> openEngine(MappingClientRole role);
    /// After a declaration or a disconnection: phases of listeners nobody
    /// demands go, the change is published and following decided again.
    runtime::asio::awaitable<void> demandsChanged();

    // Following and the idle policy.
    /// Decides following; `demanded` none: whether any listener is demanded.
    runtime::asio::awaitable<void> evaluateFollowing(std::optional<bool> demanded = std::nullopt);
    runtime::asio::awaitable<void> stopAndForget();
    runtime::asio::awaitable<void> stopFollowing();
    void startFollower();
    void armIdleWatch();
    void cancelIdleWatch();
    static runtime::asio::awaitable<void> recheckWhenDue(std::weak_ptr<MappingServiceCore> weak, runtime::Clock clock,
                                                         runtime::Clock::duration period);

    // Observations, snapshot and publication.
    void startObserver();
    static runtime::asio::awaitable<void> observe(std::weak_ptr<MappingServiceCore> weak,
                                                  std::shared_ptr<MappingEngine> engine);
    void intake(const MappingObservation& observation);
    MappingStateSnapshot currentSnapshot() const;
    void pruneUndemanded();
    void schedulePublish();
    static runtime::asio::awaitable<void> publishWhenDue(std::weak_ptr<MappingServiceCore> weak, runtime::Clock clock);

    runtime::Actor actor_;
    const runtime::asio::any_io_executor executor_;
    const UUID instance_;
    const runtime::Clock clock_;
    const runtime::Clock::duration idleRecheck_;
    const runtime::Clock::duration idleFollowLimit_;
    const std::function<void(const MappingStateSnapshot&)> publish_;
    const std::function<void(bool)> activity_;
    const Opener open_;

    std::optional<MappingClientRole> role_;
    std::shared_ptr<MappingEngine> engine_;
    MappingStateSnapshot::Service condition_ = MappingStateSnapshot::Service::idle;
    MappingPolicy policy_;
    std::unordered_map<UUID, Connection> connections_;
    std::unordered_set<UUID> departed_;
    MappingStateReducer reducer_;
    std::uint64_t revision_ = 0;
    runtime::Task<void> observer_;
    runtime::Task<void> follower_;
    runtime::Task<void> idleWatch_;
    runtime::Task<void> flush_;
    bool remembersNetwork_ = false;
    std::optional<NetworkGeneration> forgottenThrough_;
    std::optional<runtime::ContinuousInstant> idleSince_;
    runtime::OperationTurn busy_;
};

}  // namespace vantely
