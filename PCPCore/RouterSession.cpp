/*
 * Runs one server machine and a set of mapping machines, and gathers what they want sent and
 * reported into a SessionOutput for the caller. A change of the server goes through applyChange,
 * which reports it and passes it on to the mappings; a MAP answer is matched to its mapping first
 * and then delivered. `mappings_` and `byInternalPort_` describe the same mappings and must change
 * together, which happens only in insert and finishStep. Steps that work on mappings directly end
 * with finishStep, which drops the deleted ones. Time and randomness are arguments of each step.
 */
#include "PCPCore/RouterSession.hpp"

#include <algorithm>

namespace vantely {
namespace {

using namespace std::chrono_literals;

/// The wait a NAT-PMP server's network failure or lack of resources asks for.
constexpr auto natPMPRetryWait = 30s;

// BecameReady knows only the wire protocol, so the event adds the external address known so far.
// The other changes are passed on as they are, so a new kind of change must also be a kind of
// ServerEvent.
ServerEvent serverEvent(const ServerChange& change, const std::optional<InternetAddress>& externalAddress) {
    return std::visit(
        [&](const auto& chosen) -> ServerEvent {
            if constexpr (std::is_same_v<std::decay_t<decltype(chosen)>, ServerChange::BecameReady>)
                return {ServerEvent::Ready{chosen.wire, externalAddress}};
            else
                return {chosen};
        },
        change.value);
}

// On success this reads `response.map` without a test, so the caller must have made sure it is
// there, as matchMapResponse does.
RouterMappingReply::Outcome pcpOutcome(const PCPResponse& response, const PCPConfiguration& configuration) {
    if (response.result.isShortLifetimeError()) {
        // The lifetime of an error answer is how long to wait (RFC 6887 section 7.4).
        std::chrono::nanoseconds wait = std::chrono::seconds(std::max<std::uint32_t>(response.lifetime, 1));
        // A lifetime of 0 waits 1 s rather than asking again at once, and the configuration caps
        // long waits. Even the largest 32-bit lifetime, about 4.3 billion seconds, fits in 64-bit
        // nanoseconds.
        return RouterMappingReply::RetryAfter{std::min(wait, configuration.maximumErrorWait())};
    }
    if (response.result != PCPResultCode::success)
        return RouterMappingReply::Refused{{MappingFailure::Refused{response.result}}};
    if (response.lifetime == 0 || response.map->assignedExternalPort == 0)
        return RouterMappingReply::DeletionAccepted{};
    return RouterMappingReply::Granted{};
}

// Unlike a PCP error, a NAT-PMP error gives no time to wait, so the two temporary results use the
// fixed wait and the others count as refusals.
RouterMappingReply::Outcome natPMPOutcome(const NATPMPResponse::Map& response) {
    if (response.result == NATPMPResultCode::success) {
        if (response.lifetime == 0 || response.externalPort == 0) return RouterMappingReply::DeletionAccepted{};
        return RouterMappingReply::Granted{};
    }
    if (response.result == NATPMPResultCode::networkFailure || response.result == NATPMPResultCode::outOfResources)
        return RouterMappingReply::RetryAfter{natPMPRetryWait};
    return RouterMappingReply::Refused{{MappingFailure::RefusedByNATPMP{response.result}}};
}

}  // namespace

// The default client address comes from `router_`, because the parameter `router` has been moved
// from by then. `server_` in turn takes the finished `clientAddress_`, so the members must stay
// declared in this order.
RouterSession::RouterSession(Router router, std::optional<InternetAddress> clientAddress,
                             PCPConfiguration configuration)
    : router_(std::move(router)),
      clientAddress_(clientAddress.value_or(router_.localAddress)),
      server_(std::move(configuration), clientAddress_) {}

// The list is a copy, which lets forEachMachine walk it without holding an iterator into
// `mappings_`.
std::vector<MappingID> RouterSession::mappingIDs() const {
    std::vector<MappingID> ids;
    for (const auto& [raw, machine] : mappings_) ids.push_back(MappingID(raw));
    return ids;
}

std::optional<MappingStatus> RouterSession::status(MappingID id) const {
    auto found = mappings_.find(id.rawValue);
    if (found == mappings_.end()) return std::nullopt;
    return found->second.status();
}

bool RouterSession::routerMayHoldMapping(MappingID id) const {
    auto found = mappings_.find(id.rawValue);
    return found != mappings_.end() && found->second.routerMayHoldMapping();
}

// The earliest deadline among the server machine and the mappings, or none when none of them has
// one. With the server due in 5 s and a mapping in 2 s, the mapping's is returned.
std::optional<RouterSession::Instant> RouterSession::nextDeadline() const {
    auto earliest = server_.nextDeadline();
    for (const auto& [raw, machine] : mappings_)
        if (auto deadline = machine.deadline(); deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    return earliest;
}

// MappingContext holds the configuration by reference, so build a new context for each step
// instead of keeping one.
MappingContext RouterSession::context(WireProtocol wire, Instant now) const {
    return {wire, clientAddress_, server_.configuration(), now};
}

// Looks each mapping up again before its step, so an entry that has gone in the meantime is passed
// over. An empty `excluding` equals no ID and so skips nothing.
template <class Step>
void RouterSession::forEachMachine(SessionOutput& output, Step step, std::optional<MappingID> excluding) {
    for (auto id : mappingIDs()) {
        if (id == excluding) continue;
        auto found = mappings_.find(id.rawValue);
        if (found != mappings_.end()) append(output, id, step(found->second));
    }
}

// Either part of the step may be empty. The mapping's ID is added here, since the machine's own
// event does not carry it in this step.
void RouterSession::append(SessionOutput& output, MappingID id, MappingMachine::Step step) {
    if (step.outgoing) output.outgoing.push_back(std::move(*step.outgoing));
    if (step.event) output.events.push_back({SessionEvent::Mapping{id, std::move(*step.event)}});
}

// The server's event is put in the output before the mappings react, so the caller sees the cause
// ahead of its effects. `excluding` matters only for a restart; the other changes reach all
// mappings.
void RouterSession::applyChange(const ServerChange& change, std::optional<MappingID> excluding, Instant now,
                                RandomGenerator& random, SessionOutput& output) {
    output.events.push_back({SessionEvent::Server{serverEvent(change, server_.externalAddress())}});
    // A lost server gives the mappings something to report but nothing to send.
    auto lose = [&](MappingFailure failure) {
        forEachMachine(output, [&](MappingMachine& machine) {
            return MappingMachine::Step{std::nullopt, machine.serverLost(failure)};
        });
    };
    // Each mapping gets a context for the wire protocol just settled and may answer with a request
    // to send.
    if (auto ready = std::get_if<ServerChange::BecameReady>(&change.value)) {
        forEachMachine(output, [&](MappingMachine& machine) {
            return MappingMachine::Step{machine.serverReady(context(ready->wire, now), random), std::nullopt};
        });
    } else if (auto unusable = std::get_if<ServerChange::Unusable>(&change.value)) {
        lose({MappingFailure::ServerUnusable{unusable->reason}});
    } else if (std::holds_alternative<ServerChange::Unresponsive>(change.value)) {
        lose({MappingFailure::ServerUnresponsive{}});
    } else if (auto changed = std::get_if<ServerChange::ExternalAddressChanged>(&change.value)) {
        forEachMachine(output, [&](MappingMachine& machine) {
            return MappingMachine::Step{std::nullopt, machine.externalAddressChanged(changed->address)};
        });
    } else if (std::holds_alternative<ServerChange::Renegotiating>(change.value)) {
        // Suspending yields no datagram and no event; the mappings get going again through a later
        // BecameReady.
        forEachMachine(output, [&](MappingMachine& machine) {
            machine.suspend(server_.configuration());
            return MappingMachine::Step{};
        });
    } else if (std::holds_alternative<ServerChange::Restarted>(change.value)) {
        // A NAT-PMP server's address is asked again at once.
        if (auto query = server_.queryExternalAddress(now, random)) output.outgoing.push_back(std::move(*query));
        // The mappings only take note of the restart here and send nothing in this step. The one
        // in `excluding` is left out because its own answer revealed the restart and is delivered
        // right after.
        if (auto wire = server_.state().readyWire())
            forEachMachine(
                output,
                [&](MappingMachine& machine) {
                    machine.serverRestarted(context(*wire, now), random);
                    return MappingMachine::Step{};
                },
                excluding);
    }
}

// The server's own datagram goes out ahead of those its change brings about in the mappings.
void RouterSession::applyStep(ServerMachine::Step step, Instant now, RandomGenerator& random, SessionOutput& output) {
    if (step.outgoing) output.outgoing.push_back(std::move(*step.outgoing));
    if (step.change) applyChange(*step.change, std::nullopt, now, random, output);
}

// Runs last in a step, since it looks at the datagrams collected so far and at the phases the
// mappings ended in.
void RouterSession::finishStep(SessionOutput& output, Instant now, RandomGenerator& random) {
    if (server_.state().readyWire() == WireProtocol::natPMP()) {
        // A NAT-PMP client reads the external address again whenever it
        // renews; the server machine keeps one query outstanding at most.
        auto renewals = std::count_if(output.outgoing.begin(), output.outgoing.end(), [](const Outgoing& outgoing) {
            return std::holds_alternative<Outgoing::Renew>(outgoing.purpose);
        });
        for (; renewals > 0; --renewals)
            if (auto query = server_.queryExternalAddress(now, random)) output.outgoing.push_back(std::move(*query));
    }
    // Until this loop runs, a deleted mapping still holds its ID and its internal port, and adding
    // another with either would throw.
    for (auto entry = mappings_.begin(); entry != mappings_.end();) {
        if (!std::holds_alternative<MappingPhase::Deleted>(entry->second.phase().value)) {
            ++entry;
            continue;
        }
        const auto& desired = entry->second.desired();
        // `desired` refers into the map entry, so the port must be given up before the entry is
        // erased.
        byInternalPort_.erase({desired.transport(), desired.internalPort()});
        entry = mappings_.erase(entry);
    }
}

SessionOutput RouterSession::start(Instant now, RandomGenerator& random) {
    SessionOutput output;
    applyStep(server_.start(now, random), now, random, output);
    return output;
}

SessionOutput RouterSession::reprobe(Instant now, RandomGenerator& random) {
    SessionOutput output;
    applyStep(server_.reprobe(now, random), now, random, output);
    return output;
}

SessionOutput RouterSession::add(const DesiredMapping& desired, Instant now, RandomGenerator& random) {
    return insert(MappingMachine(desired), now, random);
}

// A leftover takes up its ID and internal port like an added mapping, and throws on the same
// conflicts, until its deletion is finished.
SessionOutput RouterSession::removeLeftover(const DesiredMapping& desired, Instant now, RandomGenerator& random) {
    return insert(MappingMachine::leftover(desired), now, random);
}

// Both checks come before any change, so a throw leaves the session as it was. A port is taken per
// transport: UDP 5000 and TCP 5000 can exist side by side.
SessionOutput RouterSession::insert(MappingMachine machine, Instant now, RandomGenerator& random) {
    const auto& desired = machine.desired();
    if (mappings_.contains(desired.id().rawValue))
        throw SessionFailure(SessionError{SessionErrorCase::duplicateMapping, desired.id()});
    Key key{desired.transport(), desired.internalPort()};
    // The error names the mapping that holds the port, not the one being added.
    if (auto holder = byInternalPort_.find(key); holder != byInternalPort_.end())
        throw SessionFailure(SessionError{SessionErrorCase::internalPortInUse, holder->second});

    // A new mapping missed the earlier server changes, so it is told the present state here. While
    // the server is idle or probing it gets nothing, and a later change reaches it through
    // applyChange.
    MappingMachine::Step first;
    const auto& state = server_.state().value;
    if (auto wire = server_.state().readyWire())
        first.outgoing = machine.serverReady(context(*wire, now), random);
    else if (std::holds_alternative<ServerState::Unresponsive>(state))
        first.event = machine.serverLost({MappingFailure::ServerUnresponsive{}});
    else if (auto unusable = std::get_if<ServerState::Unusable>(&state))
        first.event = machine.serverLost({MappingFailure::ServerUnusable{unusable->reason}});

    // `desired` refers into `machine`, so the ID is copied before the machine is moved into the
    // map.
    auto id = desired.id();
    byInternalPort_.emplace(key, id);
    mappings_.emplace(id.rawValue, std::move(machine));
    SessionOutput output;
    append(output, id, std::move(first));
    finishStep(output, now, random);
    return output;
}

// The server's state reduced to what a release needs to know: delete now, wait, or give up on
// sending.
ServerAvailability RouterSession::availability(Instant now) const {
    const auto& state = server_.state().value;
    if (auto wire = server_.state().readyWire()) return {ServerAvailability::Ready{context(*wire, now)}};
    if (std::holds_alternative<ServerState::Probing>(state) || std::holds_alternative<ServerState::Idle>(state))
        return {ServerAvailability::Pending{}};
    return {ServerAvailability::Unavailable{}};
}

SessionOutput RouterSession::release(MappingID id, Instant now, RandomGenerator& random) {
    auto found = mappings_.find(id.rawValue);
    // Releasing an unknown ID, such as one already deleted, gives an empty output rather than an
    // error.
    if (found == mappings_.end()) return {};
    SessionOutput output;
    append(output, id, found->second.release(availability(now), random));
    // If the machine counts as deleted straight away, its port is free again when this call
    // returns.
    finishStep(output, now, random);
    return output;
}

SessionOutput RouterSession::receive(const RouterResponse& response, Instant now, RandomGenerator& random) {
    SessionOutput output;
    if (auto refusal = std::get_if<RouterResponse::PCPVersionRefusal>(&response.value))
        refuseVersion(refusal->serverVersion, now, random, output);
    else if (auto pcp = std::get_if<PCPResponse>(&response.value))
        receivePCP(*pcp, now, random, output);
    else
        receiveNATPMP(std::get<NATPMPResponse>(response.value), now, random, output);
    finishStep(output, now, random);
    return output;
}

// Reached from three kinds of answer. A NAT-PMP answer passes no version, while the PCP ones pass
// the version byte they carried.
void RouterSession::refuseVersion(std::optional<std::uint8_t> serverVersion, Instant now, RandomGenerator& random,
                                  SessionOutput& output) {
    applyStep(server_.versionRefused(serverVersion, now, random), now, random, output);
}

// An unsupported version is handled whatever the opcode, before any matching. A MAP answer that
// matches no mapping is dropped without a trace in the output.
void RouterSession::receivePCP(const PCPResponse& response, Instant now, RandomGenerator& random,
                               SessionOutput& output) {
    if (response.result == PCPResultCode::unsupportedVersion) {
        refuseVersion(rawValue(response.version), now, random, output);
    } else if (response.opcode == PCPOpcode::announce) {
        if (auto change = server_.receiveAnnounce(response, now))
            applyChange(*change, std::nullopt, now, random, output);
    } else if (auto match = matchMapResponse(response)) {
        // The router saw another source address than the request's client
        // address (RFC 6887 section 8.3): no request of this session can succeed.
        if (response.result == PCPResultCode::addressMismatch)
            applyChange(server_.becomeUnusable(ServerUnusableReason::addressMismatch), std::nullopt, now, random,
                        output);
        else
            deliver(*match, response.epoch, now, random, output);
    }
}

// An answer of the Error kind other than an unsupported version falls through all branches: it has
// no port by which to find a mapping.
void RouterSession::receiveNATPMP(const NATPMPResponse& response, Instant now, RandomGenerator& random,
                                  SessionOutput& output) {
    if (response.result() == NATPMPResultCode::unsupportedVersion) {
        refuseVersion(std::nullopt, now, random, output);
    } else if (auto address = std::get_if<NATPMPResponse::ExternalAddress>(&response.value)) {
        for (const auto& change :
             server_.receiveExternalAddress(address->result, address->epoch, address->address, now))
            applyChange(change, std::nullopt, now, random, output);
    } else if (auto map = std::get_if<NATPMPResponse::Map>(&response.value)) {
        if (server_.state().readyWire() != WireProtocol::natPMP()) return;
        auto holder = byInternalPort_.find({map->transport, map->internalPort});
        if (holder == byInternalPort_.end()) return;
        // A NAT-PMP map answer carries no external address, so the reply uses the one the server
        // machine last learned, which may still be absent.
        RouterMappingReply reply{natPMPOutcome(*map), map->lifetime, server_.externalAddress(), map->externalPort};
        deliver({holder->second, std::move(reply)}, map->epoch, now, random, output);
    }
}

// Finds the mapping an answer belongs to by transport and internal port, once the server is ready
// and speaks the answer's version. Any failed check gives none, and receivePCP then ignores the
// answer.
std::optional<RouterSession::Match> RouterSession::matchMapResponse(const PCPResponse& response) const {
    if (server_.state().readyWire() != WireProtocol::pcp(response.version) || !response.map) return std::nullopt;
    const auto& data = *response.map;
    auto transport = transportProtocol(data.protocolNumber);
    if (!transport) return std::nullopt;
    auto holder = byInternalPort_.find({*transport, data.internalPort});
    if (holder == byInternalPort_.end()) return std::nullopt;
    auto machine = mappings_.find(holder->second.rawValue);
    if (machine == mappings_.end()) return std::nullopt;
    // Version 1 answers have no nonce, so for them transport and port alone decide.
    if (response.version == PCPVersion::v2 && data.nonce != machine->second.desired().nonce()) return std::nullopt;
    auto outcome = pcpOutcome(response, server_.configuration());
    const auto& address = data.assignedExternalAddress;
    bool unusableAddress = address.isUnspecified() || address.family() != clientAddress_.family();
    // Only a grant needs a usable address of the client's family. Errors and accepted deletions
    // are delivered whatever address they carry.
    if (std::holds_alternative<RouterMappingReply::Granted>(outcome) && unusableAddress) return std::nullopt;
    return Match{holder->second, {outcome, response.lifetime, address, data.assignedExternalPort}};
}

// The epoch is examined before the reply is delivered, so a restart is passed to the other
// mappings first.
void RouterSession::deliver(const Match& match, std::uint32_t epoch, Instant now, RandomGenerator& random,
                            SessionOutput& output) {
    if (!server_.state().readyWire()) return;
    // The replying mapping is left to its reply; every other one renews soon.
    if (server_.noteEpoch(epoch, now)) applyChange({ServerChange::Restarted{}}, match.id, now, random, output);
    // Both are looked up again, because applying the restart may have changed the server's state
    // or the mappings.
    auto wire = server_.state().readyWire();
    auto machine = mappings_.find(match.id.rawValue);
    if (!wire || machine == mappings_.end()) return;
    append(output, match.id, machine->second.receive(match.reply, context(*wire, now), random));
}

// The order matters: waiting mappings expire first, then the server moves on, and last the
// mappings tick against the state it ended in.
SessionOutput RouterSession::tick(Instant now, RandomGenerator& random) {
    SessionOutput output;
    // Needs no context, so it also runs while the server is not ready.
    forEachMachine(output, [&](MappingMachine& machine) {
        return MappingMachine::Step{std::nullopt, machine.expireWaiting(now)};
    });
    auto server = server_.tick(now, random);
    for (auto& outgoing : server.outgoing) output.outgoing.push_back(std::move(outgoing));
    for (const auto& change : server.changes) applyChange(change, std::nullopt, now, random, output);
    // Read after the changes above: a server lost in this tick no longer drives the mappings, and
    // one that has just become ready does so at once.
    if (auto wire = server_.state().readyWire())
        forEachMachine(output, [&](MappingMachine& machine) { return machine.tick(context(*wire, now), random); });
    finishStep(output, now, random);
    return output;
}

}  // namespace vantely
