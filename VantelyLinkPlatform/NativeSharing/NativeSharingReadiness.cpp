#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"

#include <exception>
#include <utility>

#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

namespace {

/// The decision table: what the banner probe found and, when a listener
/// answered, what the guest readiness exchange said (nothing when it
/// failed). An unqualified system never serves guests, whatever the server
/// does; the other fields still say what was found.
NativeSharingReadiness readinessFound(NativeScreenSharingStatus status, std::optional<bool> consentOffered,
                                      bool guestQualified) {
    using Guest = NativeSharingReadiness::Guest;
    using Verification = NativeSharingReadiness::Verification;
    NativeSharingReadiness readiness;
    if (status == NativeScreenSharingStatus::notDetected) {
        readiness = {status, Guest::serviceUnavailable, Verification::unchecked, std::nullopt};
    } else if (status != NativeScreenSharingStatus::listenerDetected) {
        // A probe that found nothing better (or reports unchecked) reads as unverified.
        readiness = {NativeScreenSharingStatus::unverified, Guest::unverified, Verification::unverified, std::nullopt};
    } else if (!consentOffered) {
        readiness = {status, Guest::unverified, Verification::unverified, std::nullopt};
    } else {
        readiness = {status, *consentOffered ? Guest::available : Guest::requestsDisabled, Verification::verified,
                     consentOffered};
    }
    if (!guestQualified) readiness.guest = Guest::unsupportedSystem;
    return readiness;
}

}  // namespace

bool NativeSharingReadiness::isVerifiedListener() const {
    return service == NativeScreenSharingStatus::listenerDetected && verification == Verification::verified;
}

bool NativeSharingReadiness::isUnverified() const {
    return service == NativeScreenSharingStatus::unverified || verification == Verification::unverified;
}

runtime::asio::awaitable<NativeSharingReadiness> NativeSharingReadiness::inspect(
    bool guestQualified, std::function<runtime::asio::awaitable<NativeScreenSharingStatus>()> probe,
    NativeScreenSharingConnector connector, HostAccessClock clock) {
    AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::nativeReadiness);
    NativeScreenSharingStatus status = NativeScreenSharingStatus::unverified;
    try {
        auto probing = probe();
        status = co_await std::move(probing);
    } catch (...) {
        // The banner probe answers every failure with a status; an await
        // refused to a task cancelled before it counts as unverified too.
        status = NativeScreenSharingStatus::unverified;
    }
    if (status != NativeScreenSharingStatus::listenerDetected) {
        span.finish(std::make_exception_ptr(GatewayFailure(GatewayError::nativeUnavailable)));
        co_return readinessFound(status, std::nullopt, guestQualified);
    }

    std::optional<bool> consentOffered;
    std::exception_ptr failure;
    try {
        // The readiness view never asks for the enhanced profile.
        auto exchanging = NativeGuestReadinessProbe::guestConsentOffered(connector.prepare(), std::move(clock), false);
        consentOffered = co_await std::move(exchanging);
    } catch (...) {
        failure = std::current_exception();
    }
    span.finish(failure);
    co_return readinessFound(status, consentOffered, guestQualified);
}

}  // namespace vantely
