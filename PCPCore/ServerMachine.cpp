/*
 * Moves one router's server through its states: start or reprobe sends a first probe, tick resends
 * it or gives up on its protocol, and an answer or refusal settles the state or starts another
 * probe. Each probe round goes through startProbe, which clears what belonged to the round before.
 * A second timer, for the external-address query, runs only while a NAT-PMP server is ready.
 * Nothing is sent from here: the caller transmits the returned messages, passes on the changes and
 * calls tick once nextDeadline has come.
 */
#include "PCPCore/ServerMachine.hpp"

#include <algorithm>

namespace vantely {
namespace {

// The same request as a NAT-PMP probe; only the tag tells the two apart.
Outgoing externalAddressQuery() {
    return {{NATPMPRequest{NATPMPRequest::ExternalAddress{}}}, Outgoing::ExternalAddressQuery{}};
}

}  // namespace

ServerMachine::ServerMachine(PCPConfiguration configuration, InternetAddress clientAddress)
    : configuration_(std::move(configuration)), clientAddress_(clientAddress) {}

std::optional<ServerMachine::Instant> ServerMachine::nextDeadline() const {
    // The empty cases go first because an empty optional compares less than any instant, so
    // std::min over the optionals would hide the deadline that is set.
    if (!probeDueAt_) return addressQueryDueAt_;
    if (!addressQueryDueAt_) return probeDueAt_;
    return std::min(*probeDueAt_, *addressQueryDueAt_);
}

ServerMachine::Step ServerMachine::start(Instant now, RandomGenerator& random) {
    if (!std::holds_alternative<ServerState::Idle>(state_.value)) return {};
    return beginProbing(now, random);
}

ServerMachine::Step ServerMachine::reprobe(Instant now, RandomGenerator& random) {
    auto unusable = std::get_if<ServerState::Unusable>(&state_.value);
    // An address mismatch is left as it is, since a new probe would carry the same clientAddress_.
    bool noCommonProtocol = unusable && unusable->reason == ServerUnusableReason::noCommonProtocol;
    if (!std::holds_alternative<ServerState::Unresponsive>(state_.value) && !noCommonProtocol) return {};
    return beginProbing(now, random);
}

ServerMachine::Step ServerMachine::beginProbing(Instant now, RandomGenerator& random) {
    // Forgets the earlier round, so that silence on PCP may lead to NAT-PMP once more.
    triedNATPMP_ = false;
    lastPCPProbe_.reset();
    auto first = configuration_.firstProtocol();
    // startProbe sends whatever protocol it is given, so each path to NAT-PMP checks
    // mayUseNATPMP() first.
    if (first.isNATPMP() && !mayUseNATPMP())
        return {std::nullopt, becomeUnusable(ServerUnusableReason::noCommonProtocol)};
    return {startProbe(first, now, random), std::nullopt};
}

bool ServerMachine::mayUseNATPMP() const {
    // NAT-PMP has only IPv4 addresses (RFC 6886 section 3).
    return configuration_.allowsNATPMP() && clientAddress_.family() == AddressFamily::ipv4;
}

Outgoing ServerMachine::probeMessage(WireProtocol wire) const {
    if (auto version = wire.pcpVersion()) return {{PCPAnnounceRequest{*version, clientAddress_}}, Outgoing::Probe{}};
    return {{NATPMPRequest{NATPMPRequest::ExternalAddress{}}}, Outgoing::Probe{}};
}

Outgoing ServerMachine::startProbe(WireProtocol wire, Instant now, RandomGenerator& random) {
    state_ = {ServerState::Probing{wire}};
    // Counts the probe returned below, so tick resends from attempt 2 on.
    probeAttempt_ = 1;
    probeDueAt_ = now + configuration_.retransmission(wire).delay(1, random);
    // Starting NAT-PMP leaves lastPCPProbe_ in place, which is how late answers and refusals to
    // the PCP probe are still recognised.
    if (wire.isNATPMP())
        triedNATPMP_ = true;
    else
        lastPCPProbe_ = wire.pcpVersion();
    // The restart cooldown and the external address belong to the server as last found and must
    // not carry over to the next one.
    lastRestartAt_.reset();
    externalAddress_.reset();
    addressQueryDueAt_.reset();
    return probeMessage(wire);
}

ServerChange ServerMachine::becomeUnusable(ServerUnusableReason reason) {
    state_ = {ServerState::Unusable{reason}};
    probeDueAt_.reset();
    addressQueryDueAt_.reset();
    return {ServerChange::Unusable{reason}};
}

// Starts a fresh tracker under the protocol's own rule. The result of the first observation is
// dropped, so becoming ready does not also report a restart.
void ServerMachine::becomeReady(WireProtocol wire, EpochTracker::Rule rule, std::uint32_t epoch, Instant now) {
    state_ = {ServerState::Ready{wire}};
    probeDueAt_.reset();
    epoch_ = EpochTracker(rule);
    epoch_.observe(epoch, now);
}

ServerMachine::Steps ServerMachine::tick(Instant now, RandomGenerator& random) {
    Steps steps;
    auto probing = std::get_if<ServerState::Probing>(&state_.value);
    if (probing && probeDueAt_ && *probeDueAt_ <= now) {
        // A copy, because `probing` points into state_, which both startProbe and the unresponsive
        // branch overwrite.
        auto wire = probing->wire;
        const auto& policy = configuration_.retransmission(wire);
        // The maximum includes the first probe: with 3, two deadlines resend and the third moves
        // on.
        if (probeAttempt_ < policy.maximumAttempts()) {
            ++probeAttempt_;
            probeDueAt_ = now + policy.delay(probeAttempt_, random);
            steps.outgoing.push_back(probeMessage(wire));
        } else if (!wire.isNATPMP() && !triedNATPMP_ && mayUseNATPMP()) {
            // triedNATPMP_ keeps silence from swinging between the protocols: if a refusal during
            // the NAT-PMP round led back to PCP, silence there ends as unresponsive.
            steps.outgoing.push_back(startProbe(WireProtocol::natPMP(), now, random));
        } else {
            // The protocol is kept so that a late answer in it can still make the server ready.
            state_ = {ServerState::Unresponsive{wire}};
            probeDueAt_.reset();
            steps.changes.push_back({ServerChange::Unresponsive{}});
        }
    }
    if (addressQueryDueAt_ && *addressQueryDueAt_ <= now) {
        const auto& policy = configuration_.natPMPRetransmission();
        if (state_.readyWire() == WireProtocol::natPMP() && addressQueryAttempt_ < policy.maximumAttempts()) {
            ++addressQueryAttempt_;
            addressQueryDueAt_ = now + policy.delay(addressQueryAttempt_, random);
            steps.outgoing.push_back(externalAddressQuery());
        } else {
            // Abandoned silently: the next renewal or restart asks again.
            addressQueryDueAt_.reset();
        }
    }
    return steps;
}

std::optional<ServerChange> ServerMachine::receiveAnnounce(const PCPResponse& response, Instant now) {
    auto answered = WireProtocol::pcp(response.version);
    if (auto ready = state_.readyWire()) {
        // The version is compared first because noteEpoch changes the tracker; an answer in
        // another version must not touch it.
        if (*ready == answered && noteEpoch(response.epoch, now)) return ServerChange{ServerChange::Restarted{}};
        return std::nullopt;
    }
    std::optional<WireProtocol> tried;
    if (auto probing = std::get_if<ServerState::Probing>(&state_.value)) tried = probing->wire;
    if (auto unresponsive = std::get_if<ServerState::Unresponsive>(&state_.value)) tried = unresponsive->lastTried;
    if (!tried) return std::nullopt;
    // A late answer to the PCP probe made before the NAT-PMP fallback counts too.
    bool counts = *tried == answered || (tried->isNATPMP() && lastPCPProbe_ == response.version);
    if (!counts) return std::nullopt;
    if (response.result == PCPResultCode::addressMismatch) return becomeUnusable(ServerUnusableReason::addressMismatch);
    // Any other result, even an error, shows that the server speaks this version.
    becomeReady(answered, EpochTracker::Rule::pcp, response.epoch, now);
    return ServerChange{ServerChange::BecameReady{answered}};
}

std::vector<ServerChange> ServerMachine::receiveExternalAddress(NATPMPResultCode result, std::uint32_t epoch,
                                                               std::optional<InternetAddress> address, Instant now) {
    auto natPMP = WireProtocol::natPMP();
    bool ready = state_.readyWire() == natPMP;
    bool awaited = ServerState{ServerState::Probing{natPMP}} == state_ ||
                   ServerState{ServerState::Unresponsive{natPMP}} == state_;
    if (!ready && !awaited) return {};
    // An error still counts as an answer: it makes an awaited server ready, only without an
    // address.
    if (result != NATPMPResultCode::success) address.reset();
    if (!ready) {
        // Stored before the change is returned, so externalAddress() already holds it when the
        // caller handles BecameReady.
        externalAddress_ = address;
        becomeReady(natPMP, EpochTracker::Rule::natPMP, epoch, now);
        return {{ServerChange::BecameReady{natPMP}}};
    }
    std::vector<ServerChange> changes;
    // Any answer from a ready server ends the outstanding query, an error included.
    addressQueryDueAt_.reset();
    if (noteEpoch(epoch, now)) changes.push_back({ServerChange::Restarted{}});
    // An error after a known address is reported as a change to none.
    if (address != externalAddress_) {
        externalAddress_ = address;
        changes.push_back({ServerChange::ExternalAddressChanged{address}});
    }
    return changes;
}

ServerMachine::Step ServerMachine::versionRefused(std::optional<std::uint8_t> serverVersion, Instant now,
                                                  RandomGenerator& random) {
    // Also empty when the server names a version that pcpVersion() does not know.
    std::optional<PCPVersion> named = serverVersion ? pcpVersion(*serverVersion) : std::nullopt;
    if (auto probing = std::get_if<ServerState::Probing>(&state_.value); probing && probing->wire.isNATPMP()) {
        // A PCP refusal arriving after the NAT-PMP fallback.
        if (!serverVersion) return {};
        // With version 2 probed last, a refusal naming 1 returns to PCP at version 1; with version
        // 1 probed last, one naming 2 leaves no common protocol.
        if (!lastPCPProbe_ || !named || *named > *lastPCPProbe_)
            return {std::nullopt, becomeUnusable(ServerUnusableReason::noCommonProtocol)};
        return {startProbe(WireProtocol::pcp(*named), now, random), std::nullopt};
    }
    bool wasReady = std::holds_alternative<ServerState::Ready>(state_.value);
    std::optional<PCPVersion> spoken;
    if (auto ready = std::get_if<ServerState::Ready>(&state_.value)) spoken = ready->wire.pcpVersion();
    if (auto probing = std::get_if<ServerState::Probing>(&state_.value)) spoken = probing->wire.pcpVersion();
    // Empty when idle, unresponsive, unusable or ready in NAT-PMP; a refusal means nothing there.
    if (!spoken) return {};
    if (!serverVersion) {
        // A NAT-PMP-only server refused the PCP request.
        if (wasReady) return {};
        return fallBack(now, random);
    }
    // Only a strictly lower version is taken up here, so repeated refusals step downwards. A
    // change is reported only if the server had been ready.
    if (named && *named < *spoken) {
        auto probe = startProbe(WireProtocol::pcp(*named), now, random);
        if (wasReady) return {probe, ServerChange{ServerChange::Renegotiating{}}};
        return {probe, std::nullopt};
    }
    // Compares raw numbers because `named` may be empty: version 2 refused by a server naming 3
    // falls back to NAT-PMP. Any other refusal is ignored and the probe timer runs on.
    if (!wasReady && rawValue(*spoken) < *serverVersion) return fallBack(now, random);
    return {};
}

ServerMachine::Step ServerMachine::fallBack(Instant now, RandomGenerator& random) {
    if (mayUseNATPMP()) return {startProbe(WireProtocol::natPMP(), now, random), std::nullopt};
    return {std::nullopt, becomeUnusable(ServerUnusableReason::noCommonProtocol)};
}

std::optional<Outgoing> ServerMachine::queryExternalAddress(Instant now, RandomGenerator& random) {
    // A set deadline doubles as the mark of an outstanding query, so a second call sends nothing.
    if (state_.readyWire() != WireProtocol::natPMP() || addressQueryDueAt_) return std::nullopt;
    addressQueryAttempt_ = 1;
    addressQueryDueAt_ = now + configuration_.natPMPRetransmission().delay(1, random);
    return externalAddressQuery();
}

bool ServerMachine::noteEpoch(std::uint32_t epoch, Instant now) {
    // Observed even during the cooldown, so the tracker keeps up with the server.
    if (!epoch_.observe(epoch, now)) return false;
    // A swallowed restart does not extend the cooldown: with 10 seconds and restarts at 0, 6 and
    // 12, those at 0 and 12 are reported.
    if (lastRestartAt_ && now - *lastRestartAt_ < configuration_.restartCooldown()) return false;
    lastRestartAt_ = now;
    return true;
}

}  // namespace vantely
