#pragma once

#include <optional>

#include "PCPCore/DesiredMapping.hpp"
#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/MappingPhase.hpp"
#include "PCPCore/Outgoing.hpp"
#include "PCPCore/RandomGenerator.hpp"
#include "PCPCore/RouterMappingReply.hpp"

namespace vantely {

/// One wanted mapping on one router: creates it, renews it ahead of its
/// lapse, backs off when asked, asks again when a held grant lapses, gives up
/// when requests go unanswered or are refused, and deletes it when released,
/// but only when the router may hold it. Serves PCP and NAT-PMP alike.
/// Sans-IO: each step gets the instant and the session's random source and
/// returns at most one request and one event.
class MappingMachine {
public:
    using Instant = runtime::ContinuousInstant;

    struct Step {
        std::optional<Outgoing> outgoing;
        std::optional<MappingEvent> event;
    };

    /// Waits for the server to create the mapping.
    explicit MappingMachine(DesiredMapping desired);
    /// Waits for the server to delete a mapping an earlier run may have left.
    static MappingMachine leftover(DesiredMapping desired);

    const DesiredMapping& desired() const { return desired_; }
    const MappingPhase& phase() const { return phase_; }
    bool routerMayHoldMapping() const { return routerMayHoldMapping_; }
    /// None once deleted.
    std::optional<MappingStatus> status() const;
    /// The deadline of the phase.
    std::optional<Instant> deadline() const;

    std::optional<Outgoing> serverReady(const MappingContext& context, RandomGenerator& random);
    std::optional<MappingEvent> serverLost(const MappingFailure& failure);
    /// The server is renegotiating: what was in progress starts afresh when it is ready again.
    void suspend(const PCPConfiguration& configuration);
    /// Pulls renewals in to a moment within the restart renewal window.
    void serverRestarted(const MappingContext& context, RandomGenerator& random);
    std::optional<MappingEvent> externalAddressChanged(const std::optional<InternetAddress>& address);
    Step release(const ServerAvailability& availability, RandomGenerator& random);
    std::optional<MappingEvent> expireWaiting(Instant now);
    Step tick(const MappingContext& context, RandomGenerator& random);
    Step receive(const RouterMappingReply& reply, const MappingContext& context, RandomGenerator& random);

private:
    Outgoing request(std::uint32_t lifetime, std::uint16_t suggestedPort,
                     std::optional<InternetAddress> suggestedAddress, Outgoing::Purpose purpose,
                     const MappingContext& context) const;
    Outgoing createRequest(const MappingContext& context) const;
    Outgoing renewRequest(const MappingGrant& grant, const MappingContext& context) const;
    Outgoing deleteRequest(const MappingContext& context) const;

    Outgoing startCreate(const MappingContext& context, RandomGenerator& random);
    Outgoing startDelete(const MappingContext& context, RandomGenerator& random);
    Outgoing sendRenewal(const MappingGrant& grant, int sent, const MappingContext& context, RandomGenerator& random);
    Step expire(const MappingContext& context, RandomGenerator& random);
    Step retransmit(int attempt, const MappingContext& context, RandomGenerator& random);
    Step apply(const RouterMappingReply& reply, const std::optional<MappingGrant>& held, const MappingContext& context,
               RandomGenerator& random);
    Step fail(MappingFailure failure);
    MappingEvent finish(DeletionOutcome outcome);
    Instant renewalTime(const MappingGrant& grant, int renewal, const MappingContext& context, RandomGenerator& random,
                        std::optional<Instant> lastSend) const;

    DesiredMapping desired_;
    MappingPhase phase_{MappingPhase::WaitingForServer{}};
    bool routerMayHoldMapping_ = false;
    std::optional<MappingGrant> lastGrant_;
};

}  // namespace vantely
