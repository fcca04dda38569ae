#pragma once

#include <memory>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "SystemNATProvider/NATPortMappingService.hpp"
#include "SystemNATProvider/SystemNATEvent.hpp"

namespace vantely {

/// What stands behind one SystemNATPortMapping: its strand, the service, the
/// running request and the producer end of its events. Internal to the
/// handle and its tests.
///
/// The running slot is the one truth about whether the mapping lives: the
/// end empties it before it cancels the request, and every delivery looks at
/// it first, so an answer that comes after the end reaches no stream even
/// when the service delivers it while the end runs on another thread.
class SystemNATServiceReference : public std::enable_shared_from_this<SystemNATServiceReference> {
public:
    using Strand = NATPortMappingService::Strand;

    SystemNATServiceReference(Strand strand, std::shared_ptr<NATPortMappingService> service,
                              runtime::AsyncStream<SystemNATEvent> events);

    const Strand& strand() const { return strand_; }

    /// On the strand: starts the service with deliveries that hold this
    /// reference weakly. When the service refuses, finishes the stream and
    /// throws its SystemNATError.
    void startOnStrand(const SystemNATRequest& request);

    /// Takes the running request out, cancels it, finishes the stream. Any
    /// thread; never blocks and never waits for the strand. Again: nothing.
    void end();

private:
    void handleReply(const NATPortMappingReply& reply);
    std::shared_ptr<RunningNATRequest> takeRunning();

    const Strand strand_;
    const std::shared_ptr<NATPortMappingService> service_;
    runtime::LockedState<std::shared_ptr<RunningNATRequest>> running_;
    const runtime::AsyncStream<SystemNATEvent> events_;
};

}  // namespace vantely
