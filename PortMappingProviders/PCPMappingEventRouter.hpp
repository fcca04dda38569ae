#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/SessionOutput.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "PortMappingCore/MappingID.hpp"

namespace vantely {

/// Fans a router client's one event stream out into one stream per mapping.
/// Server events and events of unregistered mappings are dropped. Once the
/// client's events end, or the router goes, every registered stream ends and
/// later ones end at once. Mapping streams buffer without bound, so a slow
/// reader never holds up the others. Any thread.
class MappingEventRouter {
public:
    /// Starts the pump on `executor`; it holds the router weakly, so dropping
    /// the router leaves the client running.
    static std::shared_ptr<MappingEventRouter> make(runtime::AsyncStream<SessionEvent> events,
                                                    const runtime::asio::any_io_executor& executor);
    /// Ends the registered streams: the pump can no longer reach them.
    ~MappingEventRouter();
    MappingEventRouter(const MappingEventRouter&) = delete;
    MappingEventRouter& operator=(const MappingEventRouter&) = delete;

    /// A new stream for `id`; ended at once when the client's events have ended.
    runtime::AsyncStream<MappingEvent> registerMapping(MappingID id);
    /// Takes `id`'s stream out; the caller finishes it.
    std::optional<runtime::AsyncStream<MappingEvent>> unregister(MappingID id);
    /// Ends every registered stream; for good.
    void stop();

private:
    struct State {
        std::unordered_map<MappingID, runtime::AsyncStream<MappingEvent>> streams;
        bool stopped = false;
    };

    MappingEventRouter() = default;
    static runtime::asio::awaitable<void> pump(runtime::AsyncStream<SessionEvent> events,
                                               std::weak_ptr<MappingEventRouter> router);
    void route(MappingID id, const MappingEvent& event);

    runtime::LockedState<State> state_;
};

}  // namespace vantely
