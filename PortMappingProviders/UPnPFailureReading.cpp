/*
 * Reads the mapper's failures in two ways: as the reason an attempt gives for its refusal, and as
 * whether the router could not be reached. For the second, a control error or a failed read is
 * followed down to the HTTP channel's error, if it has one, and only a failed connection or a
 * timeout counts. The adapter decides by that answer whether to forget its cached mapper.
 */
#include "PortMappingProviders/UPnPFailureReading.hpp"

#include <string>

namespace vantely {

namespace {

MappingUnavailability upnpFailed(std::string text) { return {MappingUnavailability::Failed{std::move(text)}}; }

// The transport field is read only for a transport error; other kinds give no channel error and so
// never count as unreachable.
std::optional<HTTPChannelError> upnpChannelOf(const UPnPControlError& control) {
    if (control.kind != UPnPControlError::Kind::transport) return std::nullopt;
    return control.transport;
}

std::optional<HTTPChannelError> upnpChannelOf(const UPnPReadFailure& failure) {
    if (failure.kind != UPnPReadFailure::Kind::control) return std::nullopt;
    return upnpChannelOf(failure.control);
}

bool upnpUnreachable(const std::optional<HTTPChannelError>& error) { return error && upnpRouterUnreachable(*error); }

}  // namespace

MappingUnavailability upnpRefusalReason(const UPnPMappingFailure& failure) {
    using Kind = UPnPMappingFailure::Kind;
    switch (failure.kind) {
    case Kind::statusUnavailable:
    case Kind::notConnected:
    // An unreachable router is refused as Unsupported, not Failed; upnpRouterUnreachable tells it
    // apart.
    case Kind::unreachable: return {MappingUnavailability::Unsupported{}};
    case Kind::checkFailed: return upnpFailed("UPnP read-back failed");
    case Kind::notJournaled: return upnpFailed("journal unavailable");
    case Kind::conflict:
    case Kind::taken: return {MappingUnavailability::Conflict{}};
    case Kind::permissionDenied: return {MappingUnavailability::PermissionDenied{}};
    case Kind::routerFault:
        // The code is optional: 718 gives "UPnP fault 718", none gives "UPnP fault without a
        // code".
        return upnpFailed("UPnP fault " + (failure.fault.rawCode ? std::to_string(*failure.fault.rawCode)
                                                                 : std::string("without a code")));
    case Kind::invalidRequest: return upnpFailed("UPnP request refused locally");
    case Kind::unanswered: return upnpFailed("UPnP router did not answer");
    case Kind::unacceptableGrant: return upnpFailed("UPnP router granted a permanent or disabled entry");
    case Kind::onlyPermanentLeases: return {MappingUnavailability::OnlyPermanentLeases{}};
    case Kind::notInstalled: return upnpFailed("UPnP router accepted but installed nothing");
    case Kind::wrongRouter: return upnpFailed("UPnP record names another router");
    }
    // Each case above returns, so only a kind not listed there gets here.
    return upnpFailed("UPnP router accepted but installed nothing");
}

std::optional<HTTPChannelError> upnpChannelError(const UPnPMappingFailure& failure) {
    using Kind = UPnPMappingFailure::Kind;
    // The kind decides which field holds the error: control for unreachable, readFailure for the
    // two failed reads.
    switch (failure.kind) {
    case Kind::unreachable: return upnpChannelOf(failure.control);
    case Kind::statusUnavailable:
    case Kind::checkFailed: return upnpChannelOf(failure.readFailure);
    default: return std::nullopt;
    }
}

bool upnpRouterUnreachable(const HTTPChannelError& error) {
    return error.reason.kind == HTTPChannelReason::Kind::connectionFailed ||
           error.reason.kind == HTTPChannelReason::Kind::timedOut;
}

bool upnpRouterUnreachable(const UPnPMappingFailure& failure) { return upnpUnreachable(upnpChannelError(failure)); }

bool upnpRouterUnreachable(const UPnPDeletion& deletion) {
    switch (deletion.kind) {
    case UPnPDeletion::Kind::notDeleted:
        if (deletion.failure.kind == UPnPDeletionFailure::Kind::unreachable)
            return upnpUnreachable(upnpChannelOf(deletion.failure.control));
        if (deletion.failure.kind == UPnPDeletionFailure::Kind::checkFailed)
            return upnpUnreachable(upnpChannelOf(deletion.failure.readFailure));
        return false;
    case UPnPDeletion::Kind::uncertain:
        // Both the deletion and the read-back must have missed the router: if the deletion timed
        // out but the read-back failed above the transport, the router was reached and its mapper
        // is kept.
        return upnpUnreachable(upnpChannelOf(deletion.control)) && upnpUnreachable(upnpChannelOf(deletion.readBack));
    default: return false;
    }
}

}  // namespace vantely
