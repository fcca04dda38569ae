/*
 * Connects one running service request to one event stream. Replies pass through handleReply(),
 * which decodes and yields them while the running slot is filled; end() empties the slot, cancels
 * and finishes the stream.
 */
#include "SystemNATProvider/SystemNATServiceReference.hpp"

#include <cassert>
#include <utility>

namespace vantely {

SystemNATServiceReference::SystemNATServiceReference(Strand strand, std::shared_ptr<NATPortMappingService> service,
                                                     runtime::AsyncStream<SystemNATEvent> events)
    : strand_(std::move(strand)), service_(std::move(service)), events_(std::move(events)) {}

void SystemNATServiceReference::startOnStrand(const SystemNATRequest& request) {
    assert(strand_.running_in_this_thread());
    // A strong capture would let the service's callback keep this object alive after its handle is
    // gone.
    std::weak_ptr<SystemNATServiceReference> weak = weak_from_this();
    std::shared_ptr<RunningNATRequest> started;
    try {
        started = service_->start(request, strand_, [weak](NATPortMappingReply reply) {
            if (auto reference = weak.lock()) reference->handleReply(reply);
        });
    } catch (const SystemNATError&) {
        events_.finish();
        throw;
    }
    // handleReply() drops replies while the slot is empty. As this runs on the strand, a reply
    // queued there waits until the slot is filled.
    running_.withLock([&](std::shared_ptr<RunningNATRequest>& running) { running = std::move(started); });
}

void SystemNATServiceReference::end() {
    if (auto running = takeRunning()) running->cancel();
    events_.finish();
}

void SystemNATServiceReference::handleReply(const NATPortMappingReply& reply) {
    const bool live =
        running_.withLock([](const std::shared_ptr<RunningNATRequest>& running) { return bool(running); });
    if (!live) return;
    const auto event = SystemNATEvent::decoding(reply);
    events_.yield(event);
    // The event is yielded first, because end() finishes the stream and the reader must still get
    // the failure.
    if (event.endsRequest()) end();
}

std::shared_ptr<RunningNATRequest> SystemNATServiceReference::takeRunning() {
    // When two threads end at once, only one gets the request and cancels it, outside the lock.
    return running_.withLock([](std::shared_ptr<RunningNATRequest>& running) { return std::exchange(running, {}); });
}

}  // namespace vantely
