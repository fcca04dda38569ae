#pragma once

#include <string_view>
#include <variant>

#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCase.hpp"

namespace vantely {

namespace worker_command_detail {
inline constexpr std::string_view statusName = "status", inspectionName = "inspection", reconcileName = "reconcile",
                                  pauseNowName = "pauseNow", policyChangedName = "policyChanged";
}  // namespace worker_command_detail

/// What the application asks of its after-login worker, one call at a time;
/// every call is answered with a `WorkerReply`.
///
/// JSON: an object whose one case-name member holds an object, empty for a
/// case without payload and {"_0": bundle} for `policyChanged`. When reading,
/// members that name no case are ignored, and so are the members of a
/// payload-free case's object and those beside "_0"; a case's value that is no
/// object fails, and so does a document with no case name or several
/// ("Invalid number of keys found, expected one."). The same two case shapes
/// as the mapping service's messages.
struct WorkerCommand {
    /// Its current snapshot.
    using Status = mapping_wire::EmptyCase<worker_command_detail::statusName>;
    /// Its snapshot with the connectivity of the worker process.
    using Inspection = mapping_wire::EmptyCase<worker_command_detail::inspectionName>;
    /// Read the after-login intent again and apply it, then its snapshot.
    using Reconcile = mapping_wire::EmptyCase<worker_command_detail::reconcileName>;
    /// Stop at once, since the application could not store the paused intent;
    /// then its snapshot.
    using PauseNow = mapping_wire::EmptyCase<worker_command_detail::pauseNowName>;
    /// Hand the group's new signed history to the host policy, then its
    /// snapshot. The channel carries the bundle unread: the worker's policy
    /// refresh judges it.
    using PolicyChanged = mapping_wire::UnlabelledCase<GroupBundle, worker_command_detail::policyChangedName>;
    using Value = std::variant<Status, Inspection, Reconcile, PauseNow, PolicyChanged>;

    Value value;
};

}  // namespace vantely
