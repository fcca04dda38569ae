#pragma once

#include "SystemNATProvider/NATPortMappingService.hpp"

namespace vantely {

/// The live system service. Linux has none: no daemon maps ports for a
/// program the way DNS-SD's NAT port mapping does, so every start fails at
/// once with `unsupported` and nothing is left running.
class DNSServiceNATService final : public NATPortMappingService {
public:
    std::shared_ptr<RunningNATRequest> start(const SystemNATRequest& request, const Strand& strand,
                                             Deliver deliver) override;
};

}  // namespace vantely
