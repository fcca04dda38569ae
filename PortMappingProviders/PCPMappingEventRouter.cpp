/*
 * Delivers the mapping events of one session stream to the stream registered for each mapping's
 * id. A pump coroutine reads the session events in order and looks each id up in a table under a
 * lock, while registering, unregistering and stopping change the same table. A mapping has to be
 * registered before its first event arrives, because an event that finds no stream is not kept for
 * later.
 */
#include "PortMappingProviders/PCPMappingEventRouter.hpp"

#include <utility>
#include <vector>

#include "Platform/Runtime/Task.hpp"

namespace vantely {

std::shared_ptr<MappingEventRouter> MappingEventRouter::make(runtime::AsyncStream<SessionEvent> events,
                                                             const runtime::asio::any_io_executor& executor) {
    std::shared_ptr<MappingEventRouter> router(new MappingEventRouter());
    runtime::spawn(executor, pump(std::move(events), router));
    return router;
}

MappingEventRouter::~MappingEventRouter() { stop(); }

// The weak pointer is locked afresh for each event and let go before the next wait, so a waiting
// pump does not keep the router alive.
runtime::asio::awaitable<void> MappingEventRouter::pump(runtime::AsyncStream<SessionEvent> events,
                                                        std::weak_ptr<MappingEventRouter> router) {
    for (;;) {
        auto next = events.next();
        std::optional<SessionEvent> event = co_await std::move(next);
        if (!event) break;
        const auto* mapping = std::get_if<SessionEvent::Mapping>(&event->value);
        if (!mapping) continue;
        if (auto alive = router.lock()) alive->route(mapping->id, mapping->event);
    }
    if (auto alive = router.lock()) alive->stop();
}

void MappingEventRouter::route(MappingID id, const MappingEvent& event) {
    // Only the stream handle is copied under the lock; the yield comes after it, so nothing the
    // event wakes runs with the table locked.
    auto stream = state_.withLock([&](State& state) -> std::optional<runtime::AsyncStream<MappingEvent>> {
        auto found = state.streams.find(id);
        if (found == state.streams.end()) return std::nullopt;
        return found->second;
    });
    if (stream) stream->yield(event);
}

runtime::AsyncStream<MappingEvent> MappingEventRouter::registerMapping(MappingID id) {
    runtime::AsyncStream<MappingEvent> stream;
    const bool stopped = state_.withLock([&](State& state) {
        // Flag and insertion share one lock: either stop() finds this stream in the table, or the
        // flag is seen here and the stream is finished below. An id must be unregistered before it
        // is registered again, since emplace keeps an existing entry.
        if (!state.stopped) state.streams.emplace(id, stream);
        return state.stopped;
    });
    if (stopped) stream.finish();
    return stream;
}

std::optional<runtime::AsyncStream<MappingEvent>> MappingEventRouter::unregister(MappingID id) {
    return state_.withLock([&](State& state) -> std::optional<runtime::AsyncStream<MappingEvent>> {
        auto found = state.streams.find(id);
        if (found == state.streams.end()) return std::nullopt;
        auto stream = std::move(found->second);
        state.streams.erase(found);
        return stream;
    });
}

void MappingEventRouter::stop() {
    auto streams = state_.withLock([](State& state) {
        state.stopped = true;
        // Emptying the table makes a second call, such as the destructor's after the pump's, find
        // nothing to finish.
        return std::exchange(state.streams, {});
    });
    for (auto& [id, stream] : streams) stream.finish();
}

}  // namespace vantely
