#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMapping/MappingObservation.hpp"
#include "PortMappingEngine/DemandBox.hpp"
#include "PortMappingCore/AddressFamily.hpp"
#include "PortMappingCore/TransportProtocol.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingLease.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingProvider.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingUpdate.hpp"

namespace vantely {

/// One coordinator demand of a traversal lease, handed over exactly once.
using TraversalMappingDemand = DemandBox;

/// The router mappings of the sockets the traversal machinery opens itself
/// (a traversal session's UDP socket, the benchmark host's TCP listener),
/// made inside this process by a mapping coordinator of its own over its
/// own journal, with every provider. One per process (shared()); callers
/// reach it through TraversalMappingProvider::udp() and ::tcp().
///
/// The coordinator is made by the first open (a failed attempt is forgotten,
/// so the next open tries again) and, once made, follows the network for the
/// rest of the service's life, also while no lease is open. Each lease holds
/// one demand per family, so leases on one port and transport share the
/// coordinator's slots, and every lease on that port gets every update.
///
/// An actor: open, apply and close run on its strand, and open suspends
/// while the coordinator is made and while each demand is asked for, so
/// observations may be applied in between.
class TraversalMappingService : public std::enable_shared_from_this<TraversalMappingService> {
public:
    /// What the service reaches outside, injected so tests need no router.
    struct Dependencies {
        /// The service's strand and its tasks run over it.
        runtime::asio::any_io_executor executor;
        /// Makes the coordinator over its journal; throws JournalFailure.
        std::function<runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>>()> makeCoordinator;
        /// Runs the coordinator's providers as the network changes, until cancelled.
        std::function<runtime::asio::awaitable<void>(std::shared_ptr<MappingCoordinator>)> follow;

        /// This process's journal (by its name and arguments, under
        /// $XDG_DATA_HOME), the real clocks, and every provider following
        /// the system's network; on the traversal executor.
        static Dependencies live();
    };

    /// One open lease.
    struct Entry {
        std::uint16_t port = 0;
        TransportProtocol transport = TransportProtocol::udp;
        /// IPv4 first, IPv6 second; empty until both were made.
        std::vector<std::shared_ptr<TraversalMappingDemand>> demands;
        /// Feeds the lease's updates.
        runtime::AsyncStream<TraversalMappingUpdate> sink;
        /// The last update of each family with a mapping.
        std::map<AddressFamily, TraversalMappingUpdate> mappings;
    };

    static std::shared_ptr<TraversalMappingService> make(Dependencies dependencies);
    /// The process's one service, made with the live dependencies on first
    /// use and never destroyed.
    static std::shared_ptr<TraversalMappingService> shared();

    /// Maps `port` over both families. Throws the JournalFailure of a
    /// coordinator that could not be made (`locked` while another process of
    /// this identifier and role holds the journal) or TaskCancelled; a caller
    /// cancelled while the coordinator is made still waits for that attempt.
    runtime::asio::awaitable<std::shared_ptr<TraversalMappingLease>> open(std::uint16_t port,
                                                                          TransportProtocol transport);
    /// Brings one coordinator observation to the leases of its port and
    /// transport; only the task that reads the observations calls it.
    runtime::asio::awaitable<void> apply(MappingObservation observation);
    /// Ends a lease: its updates end and its demands are released, IPv4
    /// first; an unknown or closed lease does nothing. Returns once the
    /// router let go of every mapping given back until then.
    runtime::asio::awaitable<void> close(UUID lease);

    /// The provider of `transport` over this service.
    TraversalMappingProvider provider(TransportProtocol transport);

    /// How many leases are open.
    runtime::asio::awaitable<std::size_t> openLeaseCount();

    explicit TraversalMappingService(Dependencies dependencies);

private:
    /// The outcome of one attempt at making the coordinator, kept for every open that awaits it.
    struct AttemptResult {
        std::shared_ptr<MappingCoordinator> coordinator;
        std::exception_ptr failure;
    };
    struct Opening {
        UUID attempt;
        runtime::Task<void> task;
        std::shared_ptr<AttemptResult> result;
    };

    runtime::asio::awaitable<std::shared_ptr<TraversalMappingLease>> openOnActor(std::uint16_t port,
                                                                                 TransportProtocol transport);
    runtime::asio::awaitable<std::shared_ptr<MappingCoordinator>> coordinatorForOpen();
    runtime::asio::awaitable<void> closeOnActor(UUID lease);
    void startFollowing(const std::shared_ptr<MappingCoordinator>& coordinator);
    std::shared_ptr<TraversalMappingLease> leaseFor(UUID id, runtime::AsyncStream<TraversalMappingUpdate> updates);
    void deliver(const MappingKey& key, const std::optional<TraversalMappingUpdate>& update);

    const Dependencies dependencies_;
    runtime::Actor actor_;
    std::optional<Opening> opening_;
    runtime::Task<void> watcher_;
    runtime::Task<void> network_;
    std::unordered_map<UUID, Entry> entries_;
};

}  // namespace vantely
