/*
 * Starts a mapping request on a strand of its own and wraps it in a movable handle. The work is
 * split in two: the handle holds the reading side of the event stream, and a shared
 * SystemNATServiceReference holds the running request and feeds the stream. Cancelling, destroying
 * and assigning over a handle meet in end(), which passes the end on to that reference.
 */
#include "SystemNATProvider/SystemNATPortMapping.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "SystemNATProvider/SystemNATServiceReference.hpp"

namespace vantely {

namespace asio = runtime::asio;

SystemNATPortMapping::SystemNATPortMapping(runtime::AsyncStream<SystemNATEvent> events,
                                           std::shared_ptr<SystemNATServiceReference> reference)
    : events_(std::move(events)), reference_(std::move(reference)) {}

asio::awaitable<SystemNATPortMapping> SystemNATPortMapping::start(SystemNATRequest request,
                                                                  std::shared_ptr<NATPortMappingService> service,
                                                                  asio::any_io_executor executor) {
    runtime::AsyncStream<SystemNATEvent> events;
    auto reference =
        std::make_shared<SystemNATServiceReference>(asio::make_strand(executor), std::move(service), events);
    runtime::Completion<void> started;
    // The posted function owns the reference, so it outlives the hop to the strand; the outcome
    // comes back through `started`.
    asio::post(reference->strand(), [reference, request, started] {
        try {
            reference->startOnStrand(request);
            started.resume();
        } catch (const SystemNATError&) {
            started.fail(std::current_exception());
        }
    });
    // A request running at the service must end up in a handle, so the wait
    // outlasts the caller's cancellation; it is one hop to the strand.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    // With throwing left on, the next co_await of a cancelled coroutine would throw by itself, and
    // the request could run on without a handle.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    for (bool waiting = true; waiting;) {
        try {
            auto waitingForStart = started.wait();
            co_await std::move(waitingForStart);
            waiting = false;
        } catch (const runtime::TaskCancelled&) {
            // The caller's cancellation interrupts one wait only.
        } catch (const SystemNATError&) {
            // C++ allows no co_await in a catch handler, so the failure is kept until the caller's
            // cancellation setting is back.
            failure = std::current_exception();
            waiting = false;
        }
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    if (failure) std::rethrow_exception(failure);
    co_return SystemNATPortMapping(std::move(events), std::move(reference));
}

SystemNATPortMapping& SystemNATPortMapping::operator=(SystemNATPortMapping&& other) noexcept {
    if (this != &other) {
        // The request held so far is cancelled before its reference is overwritten. Without the
        // check for self-assignment this would end the very mapping that is to be kept.
        end();
        events_ = std::move(other.events_);
        reference_ = std::move(other.reference_);
    }
    return *this;
}

SystemNATPortMapping::~SystemNATPortMapping() { end(); }

void SystemNATPortMapping::cancel() && { end(); }

void SystemNATPortMapping::end() {
    // The slot is emptied first, so the destructor after cancel() finds nothing to do, and neither
    // does that of a moved-from handle.
    if (auto reference = std::exchange(reference_, nullptr)) reference->end();
}

}  // namespace vantely
