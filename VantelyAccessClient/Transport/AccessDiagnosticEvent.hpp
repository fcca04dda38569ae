#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Records/DirectRouteDiscoveryDiagnostics.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Records/GatewayTransportMetrics.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"
#include "VantelyAccessClient/Records/RelayTransportMetrics.hpp"
#include "VantelyAccessClient/Records/RouteAttemptDiagnostics.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Transport/TraversalBufferMetrics.hpp"
#include "VantelyAccessClient/Records/TraversalMetrics.hpp"

namespace vantely {

/// One flat diagnostic record of a protocol step: which attempt and stage,
/// what came of it, how its error is classified, how long it took, and
/// optionally one snapshot of transport metrics. JSON carries attempt, stage
/// and outcome always and every other field only when present.
struct AccessDiagnosticEvent {
    /// The protocol step. Written out rather than with VANTELY_NESTED_ENUM
    /// because one case is named "export", a C++ keyword: its enumerator is
    /// export_, its name (what JSON carries) "export".
    enum class Stage {
        appStartup, identity, enrollment, pairingRequest, temporaryRequest, rendezvousRequest, pairingInvitation,
        pairingApproval, workerStartup, workerEnable, workerPause, workerInspection, workerRepair, hostSession,
        hostAdmission, nativeConnection, nativeReadiness, temporarySession, peerConnection, connectivity, export_,
        relayControl, relayTunnel, nativeConsent, relayStream, traversal, gatewayStream, routeAttempt, nativeBanner,
        nativeReservation, nativeIdentity, nativeSecurityOffer
    };
    friend constexpr auto enumCaseNames(Stage) {
        return std::array<std::string_view, 32>{
            "appStartup", "identity", "enrollment", "pairingRequest", "temporaryRequest", "rendezvousRequest",
            "pairingInvitation", "pairingApproval", "workerStartup", "workerEnable", "workerPause",
            "workerInspection", "workerRepair", "hostSession", "hostAdmission", "nativeConnection",
            "nativeReadiness", "temporarySession", "peerConnection", "connectivity", "export", "relayControl",
            "relayTunnel", "nativeConsent", "relayStream", "traversal", "gatewayStream", "routeAttempt",
            "nativeBanner", "nativeReservation", "nativeIdentity", "nativeSecurityOffer"};
    }
    static_assert(static_cast<int>(Stage::nativeSecurityOffer) == 31, "one name per stage");
    VANTELY_NESTED_ENUM(Outcome, started, succeeded, failed, cancelled, changed);
    VANTELY_NESTED_ENUM(Failure, unavailable, unauthorized, invalidProof, invalidLink, conflict, capacity, expired,
                        denied, corruptState, closed, timedOut, nativeUnavailable, invalidFrame, transport, decoding,
                        other);
    VANTELY_NESTED_ENUM(SystemDomain, url, posix, tls, dns, security, cocoa);

    /// The largest elapsed time recorded: one day.
    static constexpr std::int64_t maximumElapsedMilliseconds = 86'400'000;

    /// The optional payloads of an event built without a span.
    struct Details {
        std::optional<std::int64_t> httpStatus;
        std::optional<std::int64_t> elapsedMilliseconds;
        std::optional<RelayTransportMetrics> relayMetrics;
        std::optional<TraversalMetrics> traversalMetrics;
        std::optional<TraversalBufferMetrics> traversalBuffers;
        std::optional<RouteAttemptDiagnostics> routeAttempt;
        std::optional<DirectRouteDiscoveryDiagnostics> directDiscovery;
        std::optional<GatewayTransportMetrics> gatewayMetrics;
        std::optional<PeerRouteKind> networkRoute;
        std::optional<bool> tunnelInterfacePresent;
        std::optional<TransportTestPolicy> testPolicy;
    };

    UUID attempt;
    Stage stage = Stage::appStartup;
    Outcome outcome = Outcome::started;
    /// Present exactly when an error was given.
    std::optional<Failure> failure;
    std::optional<std::int64_t> systemErrorCode;
    /// Present together with systemErrorCode.
    std::optional<SystemDomain> systemErrorDomain;
    /// Only 100 to 599.
    std::optional<std::int64_t> httpStatus;
    /// 0 to one day.
    std::optional<std::int64_t> elapsedMilliseconds;
    std::optional<RelayTransportMetrics> relayMetrics;
    std::optional<TraversalMetrics> traversalMetrics;
    std::optional<TraversalBufferMetrics> traversalBuffers;
    std::optional<RouteAttemptDiagnostics> routeAttempt;
    std::optional<DirectRouteDiscoveryDiagnostics> directDiscovery;
    std::optional<GatewayTransportMetrics> gatewayMetrics;
    std::optional<PeerRouteKind> networkRoute;
    std::optional<bool> tunnelInterfacePresent;
    std::optional<NativeScreenSharingVerificationError> nativeVerificationFailure;
    std::optional<TransportTestPolicy> testPolicy;

    /// An event without a span: the error sets failure, the system domain and
    /// code and nativeVerificationFailure; the HTTP status is kept only within
    /// 100...599 and the elapsed time is clamped to 0...one day. Route and
    /// tunnel presence not given are taken from the traversal metrics.
    static AccessDiagnosticEvent make(const UUID& attempt, Stage stage, Outcome outcome,
                                      const std::exception_ptr& error = nullptr, Details details = {});

    /// The failure class of an error.
    static Failure classify(const std::exception_ptr& error);

    /// Sets the four error fields from `error` (all absent without one).
    void describeError(const std::exception_ptr& error);
    /// Keeps the status only within 100...599.
    void setHTTPStatus(std::optional<std::int64_t> status);

    friend bool operator==(const AccessDiagnosticEvent&, const AccessDiagnosticEvent&) = default;
    static constexpr auto codingFields() {
        using E = AccessDiagnosticEvent;
        using coding::field;
        return std::tuple{field("attempt", &E::attempt),
                          field("stage", &E::stage),
                          field("outcome", &E::outcome),
                          field("failure", &E::failure),
                          field("systemErrorCode", &E::systemErrorCode),
                          field("systemErrorDomain", &E::systemErrorDomain),
                          field("httpStatus", &E::httpStatus),
                          field("elapsedMilliseconds", &E::elapsedMilliseconds),
                          field("relayMetrics", &E::relayMetrics),
                          field("traversalMetrics", &E::traversalMetrics),
                          field("traversalBuffers", &E::traversalBuffers),
                          field("routeAttempt", &E::routeAttempt),
                          field("directDiscovery", &E::directDiscovery),
                          field("gatewayMetrics", &E::gatewayMetrics),
                          field("networkRoute", &E::networkRoute),
                          field("tunnelInterfacePresent", &E::tunnelInterfacePresent),
                          field("nativeVerificationFailure", &E::nativeVerificationFailure),
                          field("testPolicy", &E::testPolicy)};
    }
};

}  // namespace vantely
