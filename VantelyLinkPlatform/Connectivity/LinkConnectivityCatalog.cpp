/*
 * Keeps the connectivity state behind one lock and turns each update into a changed state, a
 * higher revision and an announcement to the observers. The rules for the records live in State;
 * the locking, the clock and the streams are handled here. Updates go through mutate, which
 * changes and counts under the lock and yields after it. An announcement carries only the revision
 * number, so observers fetch the content with snapshot().
 */
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalog.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivityCatalogState.hpp"

namespace vantely {

LinkConnectivityCatalog::LinkConnectivityCatalog(runtime::Clock clock)
    : state_(std::make_shared<runtime::LockedState<State>>()), clock_(std::move(clock)) {}

LinkConnectivitySnapshot LinkConnectivityCatalog::snapshot() const {
    return state_->withLock([](const State& state) { return state.snapshot(); });
}

LinkConnectivityCatalog::RevisionStream LinkConnectivityCatalog::revisions() {
    // With room for one number, a slow consumer that missed 5 and 6 reads 7 and needs one snapshot
    // for all three.
    RevisionStream::Continuation continuation(runtime::BufferingPolicy::bufferingNewest(1));
    const UUID key = UUID::random();
    // The consumer may drop its stream on any thread, also after the catalog is gone.
    auto onTermination = [weakState = std::weak_ptr(state_), key] {
        const auto state = weakState.lock();
        if (!state) return;
        // Released after the lock, like every continuation.
        auto removed = state->withLock([&](State& current) { return current.observers.extract(key); });
    };
    RevisionStream stream(continuation, std::move(onTermination));

    // The observer is entered before the revision is read below, so a change between the two steps
    // is announced and also in the number read. In the other order it could be missed.
    const bool accepted = state_->withLock([&](State& state) {
        if (state.observers.size() >= maximumObservers) return false;
        state.observers.emplace(key, continuation);
        return true;
    });
    if (!accepted) {
        continuation.finish();
        return stream;
    }
    // A change racing with this one may be announced before the current
    // revision read here; observers re-read the snapshot either way.
    const std::uint64_t current = state_->withLock([](const State& state) { return state.revision; });
    continuation.yield(current);
    return stream;
}

void LinkConnectivityCatalog::registerListener(const UUID& listener) {
    mutate([&](State& state) { state.registerListener(listener); });
}

void LinkConnectivityCatalog::updateRelay(LinkConnectivitySnapshot::Relay relay, const UUID& listener) {
    mutate([&](State& state) { state.updateRelay(relay, listener); });
}

void LinkConnectivityCatalog::updateRouting(const ListenerRoutingState& routing, const UUID& listener) {
    mutate([&](State& state) { state.updateRouting(routing, listener); });
}

void LinkConnectivityCatalog::updatePeer(std::optional<Connection> kind, const UUID& connection, const UUID& listener) {
    const double now = uptime();
    mutate([&](State& state) { state.updatePeer(kind, connection, listener, now); });
}

void LinkConnectivityCatalog::remove(const UUID& listener, bool failed) {
    const double now = uptime();
    mutate([&](State& state) { state.remove(listener, failed, now); });
}

template <class Change>
void LinkConnectivityCatalog::mutate(Change&& change) {
    struct Announcement {
        std::uint64_t revision;
        std::vector<RevisionStream::Continuation> observers;
    };
    // Every call advances the revision, even one that changed nothing.
    auto announcement = state_->withLock([&](State& state) {
        change(state);
        // Counted in the same locked step as the change, so a snapshot cannot show new content
        // under an old revision.
        ++state.revision;
        Announcement told{state.revision, {}};
        told.observers.reserve(state.observers.size());
        // Copies let the observers be told without the lock while another thread adds or extracts
        // entries.
        for (const auto& [key, observer] : state.observers) told.observers.push_back(observer);
        return told;
    });
    // Two racing calls may yield in either order, so 8 can arrive before 7.
    for (const auto& observer : announcement.observers) observer.yield(announcement.revision);
}

double LinkConnectivityCatalog::uptime() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

}  // namespace vantely
