#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/SubscriberStream.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingRouteObservation.hpp"

namespace vantely {

/// A subscriber's snapshots and route observations: the newest undelivered one.
using MappingSnapshotStream = runtime::SubscriberStream<MappingStateSnapshot>;
using MappingRouteObservationStream = runtime::SubscriberStream<MappingRouteObservation>;

/// The one place a process learns the mapping service's state from. Every
/// snapshot the client sees (replies and pushes) is offered here; the
/// broadcaster keeps the newest one that is news and hands it to two kinds of
/// subscriber: snapshot streams, and route-observation streams that also hear
/// when the state is lost.
///
/// A snapshot is news when it comes from the current service instance with a
/// higher revision, or from another instance that has not been retired. An
/// instance is retired when its connection is lost or a snapshot of another
/// instance replaces it; the last `retiredInstanceLimit` retired instances are
/// remembered, and their snapshots are ignored whatever their revision.
///
/// Any thread. Decisions (news, retirement, sequence) are made under one lock,
/// so two offers are ordered consistently; streams are yielded to and finished
/// only after the lock is released, so the yields of two concurrent offers may
/// interleave (each stream keeps the newest element it was given).
class MappingStateBroadcaster {
public:
    static constexpr std::size_t retiredInstanceLimit = 16;

    MappingStateBroadcaster();
    /// Finishes every stream still held, so no consumer waits on a stream
    /// nobody can end.
    ~MappingStateBroadcaster();
    MappingStateBroadcaster(const MappingStateBroadcaster&) = delete;
    MappingStateBroadcaster& operator=(const MappingStateBroadcaster&) = delete;

    /// The snapshots from now on, starting with the newest one when there is
    /// one. After finish() the stream ends at once.
    MappingSnapshotStream subscribe();
    /// The route observations from now on, starting with the current one (also
    /// when no state is known). After finish() the stream ends at once.
    MappingRouteObservationStream subscribeRoutes();
    /// The current sequence with the newest snapshot, read together.
    MappingRouteObservation routeObservation() const;

    /// Offers one snapshot, as a reply carried it.
    void publish(const MappingStateSnapshot& snapshot);
    /// Offers one pushed snapshot document. A document over
    /// MappingServiceConfiguration::maximumReplyBytes or one that does not
    /// decode is dropped without a word; the state stays as it was.
    void receive(std::string_view document);
    /// The connection to the service was lost: its instance is retired and
    /// route subscribers learn that no state is known. Snapshot subscribers
    /// are not told.
    void interrupt();
    /// Ends everything for good: route subscribers get one last observation
    /// without a snapshot, then every stream ends. Later offers do nothing.
    void finish();

private:
    struct State;

    template <class Element>
    runtime::SubscriberStream<Element> subscribeTo();

    // Shared so that a stream dropped after the broadcaster is gone finds nothing.
    std::shared_ptr<runtime::LockedState<State>> state_;
};

}  // namespace vantely
