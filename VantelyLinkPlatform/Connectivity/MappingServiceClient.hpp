#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/OperationTurn.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkMappingProtocol/MappingPolicy.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingLink.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingStateBroadcaster.hpp"

namespace vantely {

/// This process's side of the port-mapping service: a book of demands, one
/// list per listener scope, declared to the service as one whole with ever
/// increasing generations after a `hello`; it survives the service being
/// killed (the next exchange introduces itself again and declares the whole
/// book) and hands every state it sees to its broadcaster.
///
/// An actor. Every operation that talks to the service runs in its turn, so
/// commands, generations and introductions of two operations never cross;
/// the turn passes in arrival order. Operations throw MappingServiceFailure:
/// `unavailable` for anything that went wrong on the way (no service, the
/// time-out, a closed client, a cancelled caller), or the service's own
/// refusal. A failure with `journalBusy`, `journalUnavailable` or
/// `unavailable` (the caller not cancelled) marks the client not introduced
/// and schedules a recovery: 0 s, then 0.5, 1, 2 ... at most 60 s apart,
/// back to 0 after one good exchange with the current service instance.
class MappingServiceClient : public std::enable_shared_from_this<MappingServiceClient> {
public:
    struct Dependencies {
        MappingClientRole role = MappingClientRole::app;
        MappingPolicy policy;
        std::shared_ptr<MappingLink> link;
        /// The actor's strand and the recovery task run over it.
        runtime::asio::any_io_executor executor;
        /// Recovery waits.
        runtime::Clock clock;
    };

    /// Installs the link's handlers: an interruption tells the broadcaster
    /// and schedules a recovery, a pushed state goes to the broadcaster.
    static std::shared_ptr<MappingServiceClient> make(Dependencies dependencies);
    /// A client over the real service link of `role`, with `systemFallback`
    /// false, on the traversal executor and the continuous clock.
    static std::shared_ptr<MappingServiceClient> live(MappingClientRole role);
    /// The process's client of each role, made by live() on first use and
    /// kept for the rest of the process.
    static std::shared_ptr<MappingServiceClient> worker();
    static std::shared_ptr<MappingServiceClient> app();

    ~MappingServiceClient();
    MappingServiceClient(const MappingServiceClient&) = delete;
    MappingServiceClient& operator=(const MappingServiceClient&) = delete;

    /// Replaces the demands of `scope` (a new scope goes last; an empty list
    /// keeps the scope) and declares the whole book. A book that fails
    /// MappingCommand::validated() throws `invalidRequest` with nothing sent
    /// and the book as it was; so does the service's `invalidRequest`.
    runtime::asio::awaitable<MappingStateSnapshot> declare(UUID scope, std::vector<MappingDemandSpec> demands);
    /// Takes `scope` out of the book and declares the rest (also when the
    /// scope was not there).
    runtime::asio::awaitable<MappingStateSnapshot> release(UUID scope);
    /// Asks for the service's state, introducing the client (and declaring
    /// the book) first when needed.
    runtime::asio::awaitable<MappingStateSnapshot> refresh();
    /// Keeps `policy` for every later `hello` and introduces the client again.
    runtime::asio::awaitable<MappingStateSnapshot> update(MappingPolicy policy);
    /// Final: the book empties, no recovery runs, the link is invalidated,
    /// the broadcaster's streams end; operations waiting for their turn and
    /// every later one fail `unavailable`.
    runtime::asio::awaitable<void> close();
    /// Whether the book holds `scope` (read on the actor, outside the turn).
    runtime::asio::awaitable<bool> holdsScope(UUID scope);

    MappingClientRole role() const { return role_; }

    MappingSnapshotStream snapshots() const;
    MappingRouteObservationStream routeObservations() const;
    MappingRouteObservation routeObservation() const;

    explicit MappingServiceClient(Dependencies dependencies);

private:
    using Book = std::unordered_map<UUID, std::vector<MappingDemandSpec>>;

    template <class Body>
    runtime::asio::awaitable<MappingStateSnapshot> withTurn(Body body);
    runtime::asio::awaitable<MappingStateSnapshot> synchronize(Book scopes, std::vector<UUID> order);
    runtime::asio::awaitable<MappingStateSnapshot> perform(bool refresh);
    runtime::asio::awaitable<MappingStateSnapshot> attempt(bool refresh);
    runtime::asio::awaitable<MappingStateSnapshot> send(MappingCommand command);
    void scheduleRecovery();
    runtime::asio::awaitable<void> recover();
    void closeOnActor();

    const MappingClientRole role_;
    MappingPolicy policy_;
    const std::shared_ptr<MappingLink> link_;
    const runtime::Clock clock_;
    const std::shared_ptr<MappingStateBroadcaster> broadcaster_;
    runtime::Actor actor_;
    runtime::OperationTurn turn_;
    Book scopes_;
    std::vector<UUID> scopeOrder_;
    std::vector<MappingDemandSpec> declared_;
    std::uint64_t generation_ = 0;
    bool introduced_ = false;
    bool closed_ = false;
    std::optional<runtime::Task<void>> recovery_;
    runtime::Clock::duration recoveryDelay_{};
};

}  // namespace vantely
