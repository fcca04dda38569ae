#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "SystemNATProvider/NATPortMappingService.hpp"
#include "SystemNATProvider/SystemNATEvent.hpp"
#include "SystemNATProvider/SystemNATRequest.hpp"

namespace vantely {

class SystemNATServiceReference;

/// One mapping held by the system's NAT mapping service, for as long as this
/// handle lives. It can be moved, not copied; ending it (cancel() or the
/// destructor) ends the service's request. The service runs on a strand of
/// the handle's own, and every answer becomes an event, in arrival order,
/// buffered without limit until read. After an event that ends the request
/// (failed with serviceNotRunning or connectionDefunct) the stream ends;
/// after the handle's end it ends too, and later answers reach nothing.
///
/// Ending never blocks and never runs on the strand synchronously, so a
/// handle may be dropped anywhere, a destructor or the strand included.
class SystemNATPortMapping {
public:
    /// Starts `request` with `service` on a new strand over `executor`, and
    /// returns once the service has taken it, without waiting for its first
    /// answer. Throws the service's SystemNATError unchanged. The start runs
    /// to its end even when the caller is cancelled meanwhile.
    static runtime::asio::awaitable<SystemNATPortMapping> start(
        SystemNATRequest request, std::shared_ptr<NATPortMappingService> service,
        runtime::asio::any_io_executor executor = traversalExecutor());

    SystemNATPortMapping(SystemNATPortMapping&& other) noexcept = default;
    SystemNATPortMapping& operator=(SystemNATPortMapping&& other) noexcept;
    SystemNATPortMapping(const SystemNATPortMapping&) = delete;
    SystemNATPortMapping& operator=(const SystemNATPortMapping&) = delete;
    ~SystemNATPortMapping();

    /// The answers; one reader at a time, each going on where the last
    /// stopped. A reader cancelled while it waits gets TaskCancelled, and
    /// the stream stays readable.
    const runtime::AsyncStream<SystemNATEvent>& events() const { return events_; }

    /// Ends the mapping, as dropping the handle does.
    void cancel() &&;

private:
    SystemNATPortMapping(runtime::AsyncStream<SystemNATEvent> events,
                         std::shared_ptr<SystemNATServiceReference> reference);
    void end();

    runtime::AsyncStream<SystemNATEvent> events_;
    std::shared_ptr<SystemNATServiceReference> reference_;
};

}  // namespace vantely
