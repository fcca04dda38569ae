/*
 * Reduces an exception to the few facts a diagnostic record keeps and builds the record around
 * them. make starts from a blank event, lets describeError fill the error fields, then adds the
 * limited numbers and the optional payloads. Underneath, factsOf picks a failure class by
 * exception type: pairing, gateway and peer TLS codes each go through their own mapping, while
 * system errors pass through platformErrorOf and classifyPlatform. The exception's message text is
 * not kept, only enumerators and a numeric code.
 */
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"

#include <algorithm>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/PlatformErrorClassification.hpp"
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

using Event = AccessDiagnosticEvent;

// Several codes share a class: alreadyClaimed joins conflict and invalidSignature joins
// unauthorized, so a record cannot tell those pairs apart.
Event::Failure classifyPairing(PairingError error) {
    switch (error) {
    case PairingError::invalidLink: return Event::Failure::invalidLink;
    case PairingError::expired: return Event::Failure::expired;
    case PairingError::alreadyClaimed: return Event::Failure::conflict;
    case PairingError::denied: return Event::Failure::denied;
    case PairingError::unauthorized: return Event::Failure::unauthorized;
    case PairingError::conflict: return Event::Failure::conflict;
    case PairingError::unavailable: return Event::Failure::unavailable;
    case PairingError::capacity: return Event::Failure::capacity;
    case PairingError::invalidSignature: return Event::Failure::unauthorized;
    case PairingError::invalidProof: return Event::Failure::invalidProof;
    case PairingError::corruptState: return Event::Failure::corruptState;
    }
    // Reached only by a value without a case above. With no default label, the compiler can warn
    // when an enumerator is added but not mapped.
    return Event::Failure::other;
}

Event::Failure classifyGateway(GatewayError error) {
    switch (error) {
    case GatewayError::closed: return Event::Failure::closed;
    case GatewayError::capacity: return Event::Failure::capacity;
    case GatewayError::invalidFrame: return Event::Failure::invalidFrame;
    // A broken adapter rule is recorded like a malformed frame.
    case GatewayError::adapterViolation: return Event::Failure::invalidFrame;
    case GatewayError::handshakeTimedOut: return Event::Failure::timedOut;
    case GatewayError::nativeUnavailable: return Event::Failure::nativeUnavailable;
    }
    return Event::Failure::other;
}

Event::Failure classifyPeerTLS(PeerTLSError error) {
    switch (error) {
    case PeerTLSError::identityUnavailable: return Event::Failure::unavailable;
    case PeerTLSError::authenticationFailed: return Event::Failure::unauthorized;
    // Shares invalidFrame with the gateway errors, so the failure alone does not say which layer
    // raised it.
    case PeerTLSError::protocolMismatch: return Event::Failure::invalidFrame;
    case PeerTLSError::closed: return Event::Failure::closed;
    case PeerTLSError::capacity: return Event::Failure::capacity;
    case PeerTLSError::unavailable: return Event::Failure::unavailable;
    case PeerTLSError::timedOut: return Event::Failure::timedOut;
    }
    return Event::Failure::other;
}

/// Failures of the platform layers: a URL-loading timeout is a time-out, any
/// other network, system or URL-loading failure a transport failure.
Event::Failure classifyPlatform(const std::optional<PlatformError>& platform) {
    if (!platform) return Event::Failure::other;
    // Layer and code must both match, because a code has meaning only within its layer. A timeout
    // reported by another layer is therefore classed as transport.
    if (platform->layer == PlatformError::Layer::url && platform->code == static_cast<int>(URLLoadingError::timedOut))
        return Event::Failure::timedOut;
    return Event::Failure::transport;
}

/// The diagnostics domain of a platform layer; stream conditions have none.
std::optional<Event::SystemDomain> domainOf(PlatformError::Layer layer) {
    switch (layer) {
    case PlatformError::Layer::posix: return Event::SystemDomain::posix;
    case PlatformError::Layer::dns: return Event::SystemDomain::dns;
    case PlatformError::Layer::tls: return Event::SystemDomain::tls;
    case PlatformError::Layer::url: return Event::SystemDomain::url;
    // Without a domain, describeError leaves the code out as well, since the bare number could not
    // be interpreted.
    case PlatformError::Layer::stream: return std::nullopt;
    }
    return std::nullopt;
}

/// What an event keeps of an error.
struct ErrorFacts {
    Event::Failure failure;
    std::optional<NativeScreenSharingVerificationError> nativeVerificationFailure;
    std::optional<PlatformError> platform;
};

ErrorFacts failureOnly(Event::Failure failure) { return {failure, std::nullopt, std::nullopt}; }

// An error that platformErrorOf could not place arrives here empty and becomes other, with no code
// kept.
ErrorFacts platformFacts(std::optional<PlatformError> platform) {
    return {classifyPlatform(platform), std::nullopt, platform};
}

/// Read with one rethrow, since unwinding is what an error costs to inspect
/// and every attempt that loses a race reports one.
ErrorFacts factsOf(const std::exception_ptr& error) {
    // The pointer must not be null, as rethrowing a null one is undefined. Boost's system_error
    // does not derive from std::system_error, so each has its own handler below.
    try {
        std::rethrow_exception(error);
    } catch (const runtime::TaskCancelled&) {
        return failureOnly(Event::Failure::closed);
    } catch (const coding::DecodingError&) {
        return failureOnly(Event::Failure::decoding);
    } catch (const NativeScreenSharingVerificationFailure& failure) {
        return {Event::Failure::nativeUnavailable, failure.code(), std::nullopt};
    } catch (const PairingFailure& failure) {
        return failureOnly(classifyPairing(failure.code()));
    } catch (const GatewayFailure& failure) {
        return failureOnly(classifyGateway(failure.code()));
    } catch (const PeerTLSFailure& failure) {
        return failureOnly(classifyPeerTLS(failure.code()));
    } catch (const boost::system::system_error& failure) {
        return platformFacts(platformErrorOf(failure.code()));
    } catch (const std::system_error& failure) {
        return platformFacts(platformErrorOf(failure.code()));
    } catch (...) {
        // Also catches thrown values that are not standard exceptions, so classifying an error
        // does not itself throw them onward.
        return failureOnly(Event::Failure::other);
    }
}

}  // namespace

// Needs a non-null error, unlike describeError, which returns before factsOf when there is none.
Event::Failure AccessDiagnosticEvent::classify(const std::exception_ptr& error) { return factsOf(error).failure; }

void AccessDiagnosticEvent::describeError(const std::exception_ptr& error) {
    // Cleared first, so describing a second error, or none, leaves nothing behind from an earlier
    // one.
    failure.reset();
    systemErrorCode.reset();
    systemErrorDomain.reset();
    nativeVerificationFailure.reset();
    if (!error) return;
    ErrorFacts facts = factsOf(error);
    failure = facts.failure;
    nativeVerificationFailure = facts.nativeVerificationFailure;
    if (facts.platform) {
        // Domain and code are set together or not at all. A stream condition keeps its transport
        // failure but gets neither.
        if (auto domain = domainOf(facts.platform->layer)) {
            systemErrorDomain = domain;
            systemErrorCode = facts.platform->code;
        }
    }
}

void AccessDiagnosticEvent::setHTTPStatus(std::optional<std::int64_t> status) {
    httpStatus.reset();
    // A status out of range is left absent rather than moved to the nearest limit, which would
    // record a status nobody sent: 99 and 600 both give none.
    if (status && *status >= 100 && *status <= 599) httpStatus = status;
}

AccessDiagnosticEvent AccessDiagnosticEvent::make(const UUID& attempt, Stage stage, Outcome outcome,
                                                  const std::exception_ptr& error, Details details) {
    AccessDiagnosticEvent event;
    event.attempt = attempt;
    event.stage = stage;
    event.outcome = outcome;
    event.describeError(error);
    event.setHTTPStatus(details.httpStatus);
    // Out-of-range times are kept at the nearest limit instead: -5 becomes 0 and 90,000,000
    // becomes 86,400,000.
    if (details.elapsedMilliseconds)
        event.elapsedMilliseconds = std::clamp<std::int64_t>(*details.elapsedMilliseconds, 0, maximumElapsedMilliseconds);
    event.networkRoute = details.networkRoute;
    event.tunnelInterfacePresent = details.tunnelInterfacePresent;
    // Must run before traversalMetrics is moved into the event below. Values given directly in
    // details win over those in the metrics.
    if (details.traversalMetrics) {
        if (!event.networkRoute) event.networkRoute = details.traversalMetrics->directRoute;
        // Tests whether a value is present, not whether it is true, so an explicit false is not
        // overwritten.
        if (!event.tunnelInterfacePresent)
            event.tunnelInterfacePresent = details.traversalMetrics->tunnelInterfacePresent;
    }
    // details was taken by value, so its payloads can be moved out without touching the caller's
    // object.
    event.relayMetrics = std::move(details.relayMetrics);
    event.traversalMetrics = std::move(details.traversalMetrics);
    event.traversalBuffers = std::move(details.traversalBuffers);
    event.routeAttempt = std::move(details.routeAttempt);
    event.directDiscovery = std::move(details.directDiscovery);
    event.gatewayMetrics = std::move(details.gatewayMetrics);
    event.testPolicy = std::move(details.testPolicy);
    return event;
}

}  // namespace vantely
