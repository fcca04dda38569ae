#pragma once

#include <optional>

#include "PortMapping/MappingUnavailability.hpp"
#include "UPnPProvider/UPnPMappingOutcomes.hpp"

// How the UPnP adapter reads the port mapper's failures: the refusal each
// stands for, the channel error it carries, and whether it shows that the
// gateway stopped answering (so the cached mapper is forgotten and the next
// use searches again).

namespace vantely {

/// The refusal reason of a mapping failure; the texts are fixed.
MappingUnavailability upnpRefusalReason(const UPnPMappingFailure& failure);
/// The channel error of an `unreachable` failure with a transport error, or
/// of a status or read-back failure whose control error is a transport error.
std::optional<HTTPChannelError> upnpChannelError(const UPnPMappingFailure& failure);
/// A channel error that could not connect or timed out.
bool upnpRouterUnreachable(const HTTPChannelError& error);
/// The failure carries a channel error that shows the router unreachable.
bool upnpRouterUnreachable(const UPnPMappingFailure& failure);
/// The deletion failed only because the router did not answer: every channel
/// error it carries could not connect or timed out.
bool upnpRouterUnreachable(const UPnPDeletion& deletion);

}  // namespace vantely
