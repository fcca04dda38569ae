/*
 * Filters service snapshots down to news and fans each accepted one out to the subscriber streams.
 * publish(), interrupt() and finish() work alike: the decision is made on the locked State, which
 * hands back copies of the continuations, and the streams are yielded to once the lock is free.
 * receive() decodes a document and passes it to publish(). Each accepted snapshot, each loss and
 * the finish raise the sequence number, which subscribeTo() compares to tell whether the first
 * element it gave a new stream is already out of date.
 */
#include "VantelyLinkPlatform/Connectivity/MappingStateBroadcaster.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <type_traits>
#include <vector>

#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"

namespace vantely {

namespace {

template <class Continuation>
std::vector<Continuation> mappingContinuationsIn(const std::map<UUID, Continuation>& subscribers) {
    // Copies, so the caller can go through them without the lock while streams join and leave the
    // map.
    std::vector<Continuation> continuations;
    continuations.reserve(subscribers.size());
    for (const auto& [key, continuation] : subscribers) continuations.push_back(continuation);
    return continuations;
}

template <class Continuation>
std::vector<Continuation> mappingContinuationsTakenFrom(std::map<UUID, Continuation>& subscribers) {
    auto continuations = mappingContinuationsIn(subscribers);
    subscribers.clear();
    return continuations;
}

}  // namespace

// Its methods expect the caller to hold the lock, and none of them yields to a stream.
struct MappingStateBroadcaster::State {
    /// Whom one accepted snapshot goes to; taken under the lock, handed out after it.
    struct Delivery {
        std::vector<MappingSnapshotStream::Continuation> subscribers;
        std::vector<MappingRouteObservationStream::Continuation> routeSubscribers;
        MappingRouteObservation observation;
    };

    /// Route subscribers to tell that no state is known any more.
    struct Loss {
        std::vector<MappingRouteObservationStream::Continuation> routeSubscribers;
        MappingRouteObservation observation;
    };

    std::map<UUID, MappingSnapshotStream::Continuation> subscribers;
    std::map<UUID, MappingRouteObservationStream::Continuation> routeSubscribers;
    /// Counts every change route subscribers must see.
    std::uint64_t sequence = 0;
    std::optional<MappingStateSnapshot> latest;
    /// Instances that are gone, oldest first.
    std::deque<UUID> retired;
    // Never goes back to false; offers, losses and new subscriptions are all turned away on it.
    bool finished = false;

    template <class Element>
    std::map<UUID, typename runtime::SubscriberStream<Element>::Continuation>& subscribersOf() {
        // Decided at compile time, because the two maps differ in type and only the matching one
        // fits the return type.
        if constexpr (std::is_same_v<Element, MappingStateSnapshot>)
            return subscribers;
        else
            return routeSubscribers;
    }

    MappingRouteObservation observation() const { return {sequence, latest}; }

    std::optional<Delivery> accept(const MappingStateSnapshot& snapshot) {
        if (finished) return std::nullopt;
        // Checked before any revision: once instance B has replaced A, a late snapshot of A is
        // dropped even if its revision is far above B's.
        if (std::find(retired.begin(), retired.end(), snapshot.instance) != retired.end()) return std::nullopt;
        if (latest) {
            if (latest->instance == snapshot.instance) {
                // An equal revision is old too: with 7 held, 6 and 7 are dropped and 8 is
                // accepted.
                if (snapshot.revision <= latest->revision) return std::nullopt;
            } else {
                // Revisions are compared only within one instance, so A at revision 40 gives way
                // to B at revision 1.
                retire(latest->instance);
            }
        }
        latest = snapshot;
        ++sequence;
        return Delivery{mappingContinuationsIn(subscribers), mappingContinuationsIn(routeSubscribers), observation()};
    }

    std::optional<Loss> loseService() {
        if (finished) return std::nullopt;
        // With no snapshot held there is nothing to retire, but the sequence still rises and route
        // subscribers are still told.
        if (latest) retire(latest->instance);
        latest.reset();
        ++sequence;
        return Loss{mappingContinuationsIn(routeSubscribers), observation()};
    }

    void retire(const UUID& instance) {
        // Makes room before adding, so the list never grows past the limit: with 16 held, the
        // oldest leaves and the new one becomes the sixteenth.
        if (retired.size() >= retiredInstanceLimit) retired.pop_front();
        retired.push_back(instance);
    }
};

MappingStateBroadcaster::MappingStateBroadcaster() : state_(std::make_shared<runtime::LockedState<State>>()) {}

MappingStateBroadcaster::~MappingStateBroadcaster() { finish(); }

MappingSnapshotStream MappingStateBroadcaster::subscribe() { return subscribeTo<MappingStateSnapshot>(); }

MappingRouteObservationStream MappingStateBroadcaster::subscribeRoutes() {
    return subscribeTo<MappingRouteObservation>();
}

template <class Element>
runtime::SubscriberStream<Element> MappingStateBroadcaster::subscribeTo() {
    // A buffer of one: a slow consumer finds the newest element, not a backlog.
    typename runtime::SubscriberStream<Element>::Continuation continuation(runtime::BufferingPolicy::bufferingNewest(1));
    const UUID key = UUID::random();
    // The consumer may drop its stream on any thread, also after the broadcaster is gone.
    auto onTermination = [weakState = std::weak_ptr(state_), key] {
        const auto state = weakState.lock();
        if (!state) return;
        // Released after the lock, like every continuation.
        auto removed = state->withLock([&](State& current) { return current.subscribersOf<Element>().extract(key); });
    };
    runtime::SubscriberStream<Element> stream(continuation, std::move(onTermination));

    // Joining the map and reading the current state happen under one lock, so no change falls
    // between them: an earlier one is in the observation, a later one finds the stream registered.
    auto registered = state_->withLock([&](State& state) -> std::optional<MappingRouteObservation> {
        if (state.finished) return std::nullopt;
        state.subscribersOf<Element>().emplace(key, continuation);
        return state.observation();
    });
    if (!registered) {
        continuation.finish();
        return stream;
    }
    // An offer accepted right after the registration may yield its newer
    // element before this first one, which would leave the stream holding an
    // older state until the next change: look again until nothing has moved.
    for (MappingRouteObservation current = std::move(*registered);;) {
        if constexpr (std::is_same_v<Element, MappingStateSnapshot>) {
            // Without a known state a snapshot stream starts empty and waits for the next accepted
            // snapshot.
            if (current.snapshot) continuation.yield(*current.snapshot);
        } else {
            continuation.yield(current);
        }
        auto moved = state_->withLock([&](const State& state) -> std::optional<MappingRouteObservation> {
            // Say the stream registered at sequence 4 and an offer makes it 5 meanwhile: 5 is
            // yielded too, and the loop ends once the sequence still reads 5. The stream may be
            // given the same state twice. After a finish there is nothing left to catch up with.
            if (state.finished || state.sequence == current.sequence) return std::nullopt;
            return state.observation();
        });
        if (!moved) return stream;
        current = std::move(*moved);
    }
}

MappingRouteObservation MappingStateBroadcaster::routeObservation() const {
    return state_->withLock([](const State& state) { return state.observation(); });
}

void MappingStateBroadcaster::publish(const MappingStateSnapshot& snapshot) {
    auto delivery = state_->withLock([&](State& state) { return state.accept(snapshot); });
    if (!delivery) return;
    for (const auto& subscriber : delivery->subscribers) subscriber.yield(snapshot);
    for (const auto& subscriber : delivery->routeSubscribers) subscriber.yield(delivery->observation);
}

void MappingStateBroadcaster::receive(std::string_view document) {
    // Bounded before a byte is parsed; a bad push has no one to be reported to.
    if (document.size() > MappingServiceConfiguration::maximumReplyBytes) return;
    std::optional<MappingStateSnapshot> snapshot;
    try {
        // Only a decoding error is swallowed here; any other exception reaches the caller.
        snapshot = decodeMappingStateSnapshot(document);
    } catch (const coding::DecodingError&) {
        return;
    }
    publish(*snapshot);
}

void MappingStateBroadcaster::interrupt() {
    auto loss = state_->withLock([](State& state) { return state.loseService(); });
    if (!loss) return;
    for (const auto& subscriber : loss->routeSubscribers) subscriber.yield(loss->observation);
}

void MappingStateBroadcaster::finish() {
    struct Ending {
        std::vector<MappingSnapshotStream::Continuation> subscribers;
        std::vector<MappingRouteObservationStream::Continuation> routeSubscribers;
        MappingRouteObservation observation;
    };
    // The first call takes every continuation out of the maps, so each stream is ended once; a
    // later call, such as the destructor's after an explicit finish(), gets nothing and returns.
    auto ending = state_->withLock([](State& state) -> std::optional<Ending> {
        if (state.finished) return std::nullopt;
        state.finished = true;
        state.latest.reset();
        ++state.sequence;
        return Ending{mappingContinuationsTakenFrom(state.subscribers),
                      mappingContinuationsTakenFrom(state.routeSubscribers), state.observation()};
    });
    if (!ending) return;
    for (const auto& subscriber : ending->subscribers) subscriber.finish();
    for (const auto& subscriber : ending->routeSubscribers) {
        // The observation without a snapshot has to go in before the end to be the stream's last
        // element.
        subscriber.yield(ending->observation);
        subscriber.finish();
    }
}

}  // namespace vantely
