#pragma once

#include <string_view>
#include <variant>

#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCase.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "VantelyLinkPlatform/Worker/WorkerNetworkReport.hpp"

namespace vantely {

namespace worker_reply_detail {
inline constexpr std::string_view statusName = "status", inspectionName = "inspection", failureName = "failure";
}  // namespace worker_reply_detail

/// The worker's answer to one `WorkerCommand`.
///
/// JSON: an object whose one case-name member holds {"_0": payload}; the
/// error is its case name, and only the five names of WorkerControlError
/// read. Unknown members are ignored as in a command.
struct WorkerReply {
    /// The worker's snapshot, with the control server's registration policy
    /// revision and build number filled in.
    using Status = mapping_wire::UnlabelledCase<AfterLoginWorkerSnapshot, worker_reply_detail::statusName>;
    /// The answer to an inspection.
    using Inspection = mapping_wire::UnlabelledCase<WorkerNetworkReport, worker_reply_detail::inspectionName>;
    /// The call was refused or could not be carried out.
    using Failure = mapping_wire::UnlabelledCase<WorkerControlError, worker_reply_detail::failureName>;
    using Value = std::variant<Status, Inspection, Failure>;

    Value value;

    friend bool operator==(const WorkerReply&, const WorkerReply&) = default;
};

}  // namespace vantely
