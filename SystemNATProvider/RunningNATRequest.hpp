#pragma once

namespace vantely {

/// One request that a NATPortMappingService keeps running, held through a
/// std::shared_ptr until it is cancelled.
class RunningNATRequest {
public:
    virtual ~RunningNATRequest() = default;

    /// Ends the request: the service delivers nothing for it once this
    /// returns, beyond a delivery already running on its strand. A second
    /// call does nothing. Never blocks; any thread, the strand included.
    virtual void cancel() = 0;
};

}  // namespace vantely
