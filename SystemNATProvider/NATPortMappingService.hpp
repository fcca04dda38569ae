#pragma once

#include <functional>
#include <memory>

#include "Platform/Runtime/RuntimeExecutor.hpp"
#include "SystemNATProvider/NATPortMappingReply.hpp"
#include "SystemNATProvider/RunningNATRequest.hpp"
#include "SystemNATProvider/SystemNATRequest.hpp"

namespace vantely {

/// The operating system's service that asks the router for a mapping on a
/// program's behalf: the one operation a system mapping needs of it, so that
/// tests stand in for it.
class NATPortMappingService {
public:
    using Strand = runtime::RuntimeExecutor::Strand;
    using Deliver = std::function<void(NATPortMappingReply)>;

    virtual ~NATPortMappingService() = default;

    /// Starts asking for `request`. Called on `strand`; every answer is
    /// handed to `deliver` on that strand, at any time until the running
    /// request is cancelled. Throws SystemNATError when the service refuses
    /// the start.
    virtual std::shared_ptr<RunningNATRequest> start(const SystemNATRequest& request, const Strand& strand,
                                                     Deliver deliver) = 0;
};

}  // namespace vantely
