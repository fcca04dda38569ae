/*
 * Creates admission-bound write permits and runs writes through a permit.
 */
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"

#include <stdexcept>

namespace vantely {

GatewayWritePermit GatewayWritePermit::admittedBy(std::shared_ptr<HostSessionAdmission> admission) {
    // Null is the internal mark of an unrestricted permit, so accepting it here would silently
    // allow every write.
    if (!admission) throw std::invalid_argument("a write permit needs an admission; use unrestricted() otherwise");
    return GatewayWritePermit(std::move(admission));
}

bool GatewayWritePermit::perform(const std::function<void()>& write) const {
    if (!admission_) {
        write();
        return true;
    }
    return admission_->withAdmission(write);
}

}  // namespace vantely
