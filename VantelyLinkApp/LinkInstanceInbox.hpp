#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkApp/LinkInstanceRequest.hpp"

namespace vantely {

/// The first instance's requests on their way to the interface: queued from
/// the listener's strand, handed one at a time and in arrival order to the
/// delivery that the window application attaches once it can take them, so
/// that a launch acknowledged before the interface's loop ran is not lost.
/// Any thread.
class LinkInstanceInbox : public std::enable_shared_from_this<LinkInstanceInbox> {
public:
    using Delivery = std::function<void(LinkInstanceRequest)>;

    /// Requests held for a delivery not yet attached, or not yet run: a
    /// later one is refused, so its launch does not take its acknowledgement
    /// for an opened window.
    static constexpr std::size_t maximumQueuedRequests = 16;

    /// Queues `request`; false when closed or full.
    bool post(LinkInstanceRequest request);
    /// From now on, each request reaches `deliver` on `executor`, those
    /// queued before first. Once; a later attachment is ignored.
    void attach(runtime::asio::any_io_executor executor, Delivery deliver);
    /// Nothing is delivered once this returns, except a delivery already
    /// running on another thread.
    void close();

private:
    struct State {
        std::deque<LinkInstanceRequest> queued;
        runtime::asio::any_io_executor executor;
        Delivery deliver;
        bool attached = false;
        bool closed = false;
    };

    /// One queued request's turn on the delivery executor.
    void scheduleDelivery(const runtime::asio::any_io_executor& executor);

    runtime::LockedState<State> state_;
};

}  // namespace vantely
