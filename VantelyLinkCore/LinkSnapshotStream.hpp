#pragma once

#include "Platform/Runtime/SubscriberStream.hpp"
#include "VantelyLinkCore/LinkSnapshot.hpp"

namespace vantely {

/// One subscriber's view of the link controller's snapshots: the newest
/// undelivered one; dropping it makes the controller forget the subscriber.
using LinkSnapshotStream = runtime::SubscriberStream<LinkSnapshot>;

}  // namespace vantely
