#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "PCPCore/DesiredMapping.hpp"
#include "PCPCore/MappingMachine.hpp"
#include "PCPCore/PCPConfiguration.hpp"
#include "PCPCore/RandomGenerator.hpp"
#include "PCPCore/RouterResponse.hpp"
#include "PCPCore/ServerMachine.hpp"
#include "PCPCore/SessionOutput.hpp"
#include "PortMappingCore/Router.hpp"

namespace vantely {

/// The whole PCP or NAT-PMP conversation with one router, without input or
/// output: one server machine and one mapping machine per wanted mapping. It
/// routes each decoded answer to the server or to the one mapping it belongs
/// to (by opcode, protocol, internal port and, on PCP version 2, nonce),
/// passes server changes on to every mapping and says when it next needs to
/// be woken. Each operation takes the instant of the continuous clock and the
/// caller's random source; steps over mappings run in ascending identifier
/// order and outputs are only appended, so the same inputs and generator
/// state give the same output.
class RouterSession {
public:
    using Instant = runtime::ContinuousInstant;

    /// The client address is the router's local address when none is given.
    RouterSession(Router router, std::optional<InternetAddress> clientAddress, PCPConfiguration configuration);

    const Router& router() const { return router_; }
    const InternetAddress& clientAddress() const { return clientAddress_; }
    /// Ascending.
    std::vector<MappingID> mappingIDs() const;
    const ServerState& serverState() const { return server_.state(); }
    /// None for a mapping the session does not hold.
    std::optional<MappingStatus> status(MappingID id) const;
    /// False for a mapping the session does not hold.
    bool routerMayHoldMapping(MappingID id) const;
    /// The earliest deadline of the server and the mappings; it may have passed.
    std::optional<Instant> nextDeadline() const;

    /// Starts probing the server from idle.
    SessionOutput start(Instant now, RandomGenerator& random);
    /// Probes again a server that is unresponsive or has no common protocol.
    SessionOutput reprobe(Instant now, RandomGenerator& random);
    /// Throws SessionFailure, and changes nothing, when the identifier or the
    /// transport and internal port are taken.
    SessionOutput add(const DesiredMapping& desired, Instant now, RandomGenerator& random);
    /// Deletes a mapping an earlier run may have left on the router; throws like `add`.
    SessionOutput removeLeftover(const DesiredMapping& desired, Instant now, RandomGenerator& random);
    /// Nothing for an identifier the session does not hold.
    SessionOutput release(MappingID id, Instant now, RandomGenerator& random);
    SessionOutput receive(const RouterResponse& response, Instant now, RandomGenerator& random);
    SessionOutput tick(Instant now, RandomGenerator& random);

private:
    using Key = std::pair<TransportProtocol, std::uint16_t>;
    struct Match {
        MappingID id;
        RouterMappingReply reply;
    };

    MappingContext context(WireProtocol wire, Instant now) const;
    /// The server as a release sees it.
    ServerAvailability availability(Instant now) const;
    template <class Step>
    void forEachMachine(SessionOutput& output, Step step, std::optional<MappingID> excluding = std::nullopt);
    void append(SessionOutput& output, MappingID id, MappingMachine::Step step);
    void applyChange(const ServerChange& change, std::optional<MappingID> excluding, Instant now,
                     RandomGenerator& random, SessionOutput& output);
    void applyStep(ServerMachine::Step step, Instant now, RandomGenerator& random, SessionOutput& output);
    void finishStep(SessionOutput& output, Instant now, RandomGenerator& random);
    SessionOutput insert(MappingMachine machine, Instant now, RandomGenerator& random);
    void refuseVersion(std::optional<std::uint8_t> serverVersion, Instant now, RandomGenerator& random,
                       SessionOutput& output);
    void receivePCP(const PCPResponse& response, Instant now, RandomGenerator& random, SessionOutput& output);
    void receiveNATPMP(const NATPMPResponse& response, Instant now, RandomGenerator& random, SessionOutput& output);
    std::optional<Match> matchMapResponse(const PCPResponse& response) const;
    void deliver(const Match& match, std::uint32_t epoch, Instant now, RandomGenerator& random, SessionOutput& output);

    Router router_;
    InternetAddress clientAddress_;
    ServerMachine server_;
    /// By raw identifier, so iteration runs in ascending order.
    std::map<std::uint64_t, MappingMachine> mappings_;
    std::map<Key, MappingID> byInternalPort_;
};

}  // namespace vantely
