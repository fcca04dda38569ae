#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyClient/DiagnosticRecordValues.hpp"

namespace vantely {

/// One record of the connection set-up journal: one step of one connection
/// attempt with its outcome, failure class, timings and transport counters.
///
/// The constructor normalises instead of failing, so every record holds only
/// what its JSON form may carry: a system code only with its domain, an HTTP
/// status only in 100...599, an elapsed time clamped to one day, a candidate
/// index only 0 or 1, and counters clamped to what a JSON number carries
/// exactly (an empty set of counters is no counters).
///
/// Outcome, Failure and SystemDomain have the case names of the access
/// client's diagnostic event, so a value converts from one to the other by
/// name; this module does not include that event.
class RemoteConnectionSetupDiagnostic {
public:
    VANTELY_NESTED_ENUM(Stage, rendezvousRequest, peerConnection, relayTunnel, relayControl, temporarySession,
                        traversal, routeAttempt);
    VANTELY_NESTED_ENUM(Outcome, started, succeeded, failed, cancelled, changed);
    VANTELY_NESTED_ENUM(Failure, unavailable, unauthorized, invalidProof, invalidLink, conflict, capacity, expired,
                        denied, corruptState, closed, timedOut, nativeUnavailable, invalidFrame, transport, decoding,
                        other);
    VANTELY_NESTED_ENUM(SystemDomain, url, posix, tls, dns, security, cocoa);
    VANTELY_NESTED_ENUM(NetworkRoute, physical, vpn, other, loopback, unknown);
    VANTELY_NESTED_ENUM(Transport, localTCP, mappedTCP, adaptive);
    VANTELY_NESTED_ENUM(RouteEnd, selected, superseded, cancelled, timedOut, failed);
    VANTELY_NESTED_ENUM(Discovery, resolved, noCandidates, sourceMismatch, rendezvousFailure, unexpectedResponse,
                        invalidSignature, wrongRoute, wrongIdentity, expiredPresence, excessiveLifetime,
                        staleHeartbeat, futureHeartbeat, invalidHeartbeat, invalidCandidates, allocationMismatch,
                        noOffer);
    /// What a transport counts; its case name is the key in `counters`.
    VANTELY_NESTED_ENUM(Counter,
                        // candidates gathered and exchanged
                        localCandidates, remoteCandidates, reflexiveCandidates, mappedCandidates,
                        // connectivity checks
                        checksSent, checksAnswered,
                        // packets
                        directPacketsSent, directPacketsReceived, relayPacketsSent,
                        // path
                        pathChanges, roundTripMicroseconds, nat64Packets, directUsesNAT64, directNetworkFamily,
                        // datagram socket
                        datagramSendFailures, datagramSendWouldBlock, datagramNetworkUnavailable,
                        datagramReceiveQueueDrops, packetQueueDrops,
                        // reliable stream and flow control, in bytes
                        sendWindowBytes, outstandingBytes, peakOutstandingBytes, peakReceiveBytes,
                        deliveryBytesPerSecond,
                        // receipt timing, in microseconds
                        minimumReceiptMicroseconds, maximumReceiptMicroseconds,
                        // advertised route candidates
                        advertisedCandidates, eligibleCandidates, advertisedIPv4Candidates,
                        advertisedIPv6Candidates, sourceMismatchCandidates);

    /// The counters, keyed by their case names.
    using Counters = diagnostic_records::NamedCounters;

    /// One day: the longest step a record states.
    static constexpr std::int64_t maximumElapsedMilliseconds = 86'400'000;
    /// 2^53 − 1, the largest integer every JSON reader keeps exactly.
    static constexpr std::int64_t maximumCounterValue = diagnostic_records::maximumCounterValue;

    /// The optional inputs of a record, in the order the constructor takes
    /// them, so designated initialisers read as named arguments; `{}` gives
    /// none. Each member has its own initialiser so that a table row may
    /// name only some of them.
    struct Details {
        std::optional<Failure> failure{};
        std::optional<SystemDomain> systemDomain{};
        std::optional<std::int64_t> systemCode{};
        std::optional<std::int64_t> httpStatus{};
        std::optional<std::int64_t> elapsedMilliseconds{};
        std::optional<NetworkRoute> networkRoute{};
        std::optional<bool> tunnelInterfacePresent{};
        std::optional<bool> direct{};
        std::optional<Transport> transport{};
        std::optional<std::int64_t> candidateIndex{};
        std::optional<RouteEnd> routeEnd{};
        std::optional<Discovery> discovery{};
        std::map<Counter, std::int64_t> counters{};
    };

    RemoteConnectionSetupDiagnostic(const UUID& attempt, std::chrono::system_clock::time_point observedAt, Stage stage,
                                    Outcome outcome, const Details& details);

    const std::optional<Transport>& transport() const { return transport_; }
    const std::optional<std::int64_t>& candidateIndex() const { return candidateIndex_; }
    const std::optional<RouteEnd>& routeEnd() const { return routeEnd_; }
    const std::optional<Discovery>& discovery() const { return discovery_; }
    const std::optional<Counters>& counters() const { return counters_; }
    const UUID& attempt() const { return attempt_; }
    /// Seconds since 1 January 1970 UTC, with fraction.
    double observedAt() const { return observedAt_; }
    Stage stage() const { return stage_; }
    Outcome outcome() const { return outcome_; }
    const std::optional<Failure>& failure() const { return failure_; }
    const std::optional<SystemDomain>& systemDomain() const { return systemDomain_; }
    const std::optional<std::int64_t>& systemCode() const { return systemCode_; }
    const std::optional<std::int64_t>& httpStatus() const { return httpStatus_; }
    const std::optional<std::int64_t>& elapsedMilliseconds() const { return elapsedMilliseconds_; }
    const std::optional<NetworkRoute>& networkRoute() const { return networkRoute_; }
    const std::optional<bool>& tunnelInterfacePresent() const { return tunnelInterfacePresent_; }
    const std::optional<bool>& direct() const { return direct_; }

    /// The record's external form: compact JSON whose keys follow the field
    /// order above (not sorted), absent fields left out rather than null.
    std::string encodedJSON() const;

private:
    std::optional<Transport> transport_;
    std::optional<std::int64_t> candidateIndex_;
    std::optional<RouteEnd> routeEnd_;
    std::optional<Discovery> discovery_;
    std::optional<Counters> counters_;
    UUID attempt_;
    double observedAt_ = 0;
    Stage stage_;
    Outcome outcome_;
    std::optional<Failure> failure_;
    std::optional<SystemDomain> systemDomain_;
    std::optional<std::int64_t> systemCode_;
    std::optional<std::int64_t> httpStatus_;
    std::optional<std::int64_t> elapsedMilliseconds_;
    std::optional<NetworkRoute> networkRoute_;
    std::optional<bool> tunnelInterfacePresent_;
    std::optional<bool> direct_;
};

}  // namespace vantely
