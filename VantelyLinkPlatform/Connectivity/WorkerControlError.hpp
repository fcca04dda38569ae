#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The closed set of problems on the worker's control channel, and all the
/// application's worker client reports to the interface. Each case is coded
/// as its name, and only those five names read back:
///  - unavailable: the worker cannot be reached or could not carry out a
///    policy change, or the application judges it not usable;
///  - approvalRequired: the login item waits for the user's approval;
///  - invalidRequest: a message over its limit, undecodable, beyond the
///    worker's request budget or not fitting its request; also a connectivity
///    snapshot that fails its consistency check;
///  - pausePending: a pause could not be confirmed yet;
///  - storageFailure: the after-login intent could not be read or written.
VANTELY_ENUM(WorkerControlError, unavailable, approvalRequired, invalidRequest, pausePending, storageFailure)

using WorkerControlFailure = Failure<WorkerControlError>;

}  // namespace vantely
