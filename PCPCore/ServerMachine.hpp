#pragma once

#include <optional>
#include <vector>

#include "PCPCore/EpochTracker.hpp"
#include "PCPCore/Outgoing.hpp"
#include "PCPCore/PCPConfiguration.hpp"
#include "PCPCore/RandomGenerator.hpp"
#include "PCPCore/RouterResponse.hpp"
#include "PCPCore/ServerState.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely {

/// What the router's server speaks, found by probing: PCP version 2, then
/// version 1 when a version 2 server names it, then NAT-PMP (IPv4 clients
/// only, when allowed) when PCP stays silent or is refused. Notices restarts
/// through the epoch and keeps a NAT-PMP server's external address. Sans-IO:
/// every step takes the instant and the session's random source, and answers
/// that do not fit the state are ignored.
class ServerMachine {
public:
    using Instant = runtime::ContinuousInstant;

    struct Step {
        std::optional<Outgoing> outgoing;
        std::optional<ServerChange> change;
    };
    struct Steps {
        std::vector<Outgoing> outgoing;
        std::vector<ServerChange> changes;
    };

    ServerMachine(PCPConfiguration configuration, InternetAddress clientAddress);

    const PCPConfiguration& configuration() const { return configuration_; }
    const InternetAddress& clientAddress() const { return clientAddress_; }
    const ServerState& state() const { return state_; }
    /// Of a NAT-PMP server; none for PCP and after an answer with an error.
    const std::optional<InternetAddress>& externalAddress() const { return externalAddress_; }
    int probeAttempt() const { return probeAttempt_; }
    std::optional<Instant> probeDueAt() const { return probeDueAt_; }
    /// The earlier of the probe and the address query deadlines.
    std::optional<Instant> nextDeadline() const;

    /// Begins probing from idle; nothing in any other state.
    Step start(Instant now, RandomGenerator& random);
    /// Probes again a server that is unresponsive or has no common protocol.
    Step reprobe(Instant now, RandomGenerator& random);
    /// Probe and address-query deadlines that have come.
    Steps tick(Instant now, RandomGenerator& random);
    /// An ANNOUNCE answer whose result is not UNSUPP_VERSION.
    std::optional<ServerChange> receiveAnnounce(const PCPResponse& response, Instant now);
    /// A NAT-PMP external-address answer whose result is not 1.
    std::vector<ServerChange> receiveExternalAddress(NATPMPResultCode result, std::uint32_t epoch,
                                                     std::optional<InternetAddress> address, Instant now);
    /// A version refusal naming the server's version, or none from NAT-PMP.
    Step versionRefused(std::optional<std::uint8_t> serverVersion, Instant now, RandomGenerator& random);
    /// The external-address query of a ready NAT-PMP server, when none is outstanding.
    std::optional<Outgoing> queryExternalAddress(Instant now, RandomGenerator& random);
    /// True when `epoch` shows a restart to report: the server lost its state
    /// and no restart was reported within the configuration's cooldown.
    bool noteEpoch(std::uint32_t epoch, Instant now);
    /// Makes the server unusable, ending every outstanding probe and query.
    ServerChange becomeUnusable(ServerUnusableReason reason);

private:
    Step beginProbing(Instant now, RandomGenerator& random);
    Outgoing startProbe(WireProtocol wire, Instant now, RandomGenerator& random);
    Outgoing probeMessage(WireProtocol wire) const;
    bool mayUseNATPMP() const;
    Step fallBack(Instant now, RandomGenerator& random);
    void becomeReady(WireProtocol wire, EpochTracker::Rule rule, std::uint32_t epoch, Instant now);

    PCPConfiguration configuration_;
    InternetAddress clientAddress_;
    ServerState state_{ServerState::Idle{}};
    int probeAttempt_ = 0;
    std::optional<Instant> probeDueAt_;
    bool triedNATPMP_ = false;
    std::optional<PCPVersion> lastPCPProbe_;
    EpochTracker epoch_{EpochTracker::Rule::pcp};
    std::optional<Instant> lastRestartAt_;
    std::optional<InternetAddress> externalAddress_;
    int addressQueryAttempt_ = 0;
    std::optional<Instant> addressQueryDueAt_;
};

}  // namespace vantely
