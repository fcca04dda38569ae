/*
 * Refuses a start by throwing the unsupported failure to the caller, before a request object
 * exists or an answer is delivered.
 */
#include "SystemNATProvider/DNSServiceNATService.hpp"

#include <cassert>

#include "SystemNATProvider/SystemNATFailure.hpp"

namespace vantely {

std::shared_ptr<RunningNATRequest> DNSServiceNATService::start(const SystemNATRequest&,
                                                               [[maybe_unused]] const Strand& strand, Deliver) {
    // With NDEBUG the assert disappears and leaves the parameter unused.
    assert(strand.running_in_this_thread() && "the service is started on its strand");
    throw SystemNATError(SystemNATFailure{SystemNATFailure::Unsupported{}});
}

}  // namespace vantely
