#pragma once

#include <cstddef>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/StreamFanOut.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestEvent.hpp"
#include "VantelyLinkCore/LinkRuntimeEvent.hpp"

namespace vantely {

/// Hands the temporary sharing runtime's events to at most `subscriberLimit`
/// subscribers, each through a stream of its own that keeps the newest
/// `bufferedEvents` undelivered events, so a subscriber that stops reading
/// loses old events rather than holding memory. Any thread.
///
/// A subscriber leaves by finishing or dropping its stream (copies share
/// one stream), which frees its place. This object never finishes a
/// registered stream itself; a subscription beyond the limit gets a stream
/// that has already ended.
class TemporaryRuntimeEvents {
public:
    static constexpr std::size_t subscriberLimit = 4;
    static constexpr std::size_t bufferedEvents = 32;

    TemporaryRuntimeEvents() = default;
    TemporaryRuntimeEvents(const TemporaryRuntimeEvents&) = delete;
    TemporaryRuntimeEvents& operator=(const TemporaryRuntimeEvents&) = delete;

    /// A new subscription: every event from now on.
    runtime::AsyncStream<LinkRuntimeEvent> stream() { return subscribers_.subscribe(); }
    /// Offers `event` to every current subscriber, in emission order per
    /// calling thread.
    void emit(const LinkRuntimeEvent& event) { subscribers_.yield(event); }
    /// Tells a guest gateway's event of the share `requestID` as the runtime's event.
    void emitGuestEvent(const TemporaryGuestEvent& event, const UUID& requestID);

private:
    runtime::StreamFanOut<LinkRuntimeEvent> subscribers_{runtime::BufferingPolicy::bufferingNewest(bufferedEvents),
                                                         subscriberLimit};
};

}  // namespace vantely
