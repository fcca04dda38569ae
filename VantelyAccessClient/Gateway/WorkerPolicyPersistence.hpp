#pragma once

#include <memory>
#include <optional>

#include "Platform/Runtime/Actor.hpp"
#include "VantelyAccessClient/Relay/PairingPersistence.hpp"

namespace vantely {

/// The worker's view of the host's group policy over two stores: the
/// application's pairing store (`enrollment`), whose owner bundle names the
/// enrolled group and is only read, and the worker's own store (`highWater`),
/// which keeps the newest policy the worker accepted. A load returns the
/// longer of the two bundles of the enrolled group, which must extend the
/// other; a save must extend that policy. So the worker never falls back to
/// an older policy, while the application's changes still reach it.
///
/// An actor, reentrant where it awaits a store. Store errors pass on
/// unchanged; extension failures are `PairingError::conflict`.
class WorkerPolicyPersistence : public std::enable_shared_from_this<WorkerPolicyPersistence> {
public:
    static std::shared_ptr<WorkerPolicyPersistence> create(runtime::asio::any_io_executor executor,
                                                           PairingPersistence enrollment,
                                                           PairingPersistence highWater);

    /// The policy of the enrolled group, or nothing when no owner group is
    /// enrolled. Both bundles are verified; a high-water bundle of the group
    /// is looked for as the owner, then among the joined bundles.
    runtime::asio::awaitable<std::optional<GroupBundle>> load();
    /// Stores `bundle` as the worker's policy: it must extend the current one
    /// (`conflict`, nothing written). A high-water owner of another group is
    /// first kept among the joined bundles. The pairing store is never written.
    runtime::asio::awaitable<void> save(GroupBundle bundle);

    /// The authority's storage: loadOwner is `load`, saveOwner and
    /// replaceOwner `save`; loadJoined lists nothing and saveJoined fails with
    /// `unauthorized`. Its closures hold this object.
    PairingPersistence persistence();

private:
    WorkerPolicyPersistence(const runtime::asio::any_io_executor& executor, PairingPersistence enrollment,
                            PairingPersistence highWater);

    /// load(), on the actor.
    runtime::asio::awaitable<std::optional<GroupBundle>> currentPolicy();

    runtime::Actor actor_;
    const PairingPersistence enrollment_;
    const PairingPersistence highWater_;
};

}  // namespace vantely
