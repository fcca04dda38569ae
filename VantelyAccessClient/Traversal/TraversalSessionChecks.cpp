#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <algorithm>
#include <unordered_set>

#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// Connectivity traffic leaving the session's UDP sockets: the send gate,
// one connectivity check, one hunt probe, and the check loop. The loop
// sweeps every path four times a second while the session is young, so a
// path is found fast; afterwards it keeps the selected path alive once a
// second and still sweeps now and then to notice a better one.

namespace vantely {

namespace asio = runtime::asio;
using Timings = TraversalTimings;

namespace {

/// Hunt probes remembered for their answers.
constexpr std::size_t pendingHuntLimit = 1024;

/// The check's token followed by zeros: a check is as large as the largest
/// QUIC datagram, so a validated path is known to carry one.
Bytes checkPayload(ByteView token) {
    Bytes payload(TraversalSession::checkPayloadLength, 0);
    std::copy(token.begin(), token.end(), payload.begin());
    return payload;
}

}  // namespace

const TraversalDatagramIO* TraversalSession::datagramSocket(std::int64_t index) const {
    auto& s = state();
    if (index == 0) return &s.socket;
    auto found = s.auxiliaryIO.find(index);
    return found == s.auxiliaryIO.end() ? nullptr : &found->second;
}

bool TraversalSession::permitsSending(ByteView bytes, const TraversalEndpoint& destination) const {
    auto& s = state();
    return !s.configuration.permitsDatagram || s.configuration.permitsDatagram(bytes, destination);
}

void TraversalSession::sendDatagram(ByteView bytes, const TraversalEndpoint& destination, std::int64_t index) {
    if (lifetime->isClosed() || !permitsSending(bytes, destination)) return;
    if (const auto* io = datagramSocket(index)) io->send(bytes, destination);
}

void TraversalSession::sendCheck(const TraversalPath& path, Instant now) {
    auto& s = state();
    if (!s.directAvailable || !s.authentication) return;
    auto token = s.paths.beginProbe(path, now);
    if (!token) return;
    sendDatagram(s.authentication->seal(PacketType::connectivityCheck, checkPayload(*token)), path.endpoint,
                 path.socket);
    // Counted even when the gate refused it: the check was made.
    ++s.metrics.checksSent;
}

void TraversalSession::sendHunt(const TraversalPath& path, Instant now) {
    auto& s = state();
    if (!s.authentication) return;
    std::erase_if(s.huntPending,
                  [&](const auto& entry) { return now - entry.second.second >= Timings::huntProbeLifetime; });
    if (s.huntPending.size() >= pendingHuntLimit) return;
    Bytes token = makeTransactionID();
    s.huntPending.insert_or_assign(token, std::pair{path, now});
    sendDatagram(s.authentication->seal(PacketType::huntProbe, token), path.endpoint, path.socket);
}

asio::awaitable<void> TraversalSession::runChecks() {
    auto& s = state();
    const Instant start = now();
    Instant lastSweep = start - Timings::fullSweepInterval;
    Instant lastRecord = start;
    while (!lifetime->isClosed() && s.directAvailable) {
        const Instant passAt = now();
        s.paths.reselect(passAt);
        reportPath();
        if (AccessDiagnostics::isActive() && passAt - lastRecord >= Timings::checkLoopRecordInterval) {
            lastRecord = passAt;
            recordMetrics();
        }
        if (!evaluateCarriers()) co_return;

        const bool settled = passAt - start >= Timings::checkWarmUp;
        if (s.paths.selected && !s.paths.challenger && settled && passAt - lastSweep < Timings::fullSweepInterval) {
            sendCheck(*s.paths.selected, passAt);
        } else {
            lastSweep = passAt;
            std::unordered_set<TraversalPath> targets(s.paths.validated.size() + s.paths.candidates.size());
            for (const auto& candidate : s.paths.candidates) targets.insert(TraversalPath{candidate, 0});
            for (const auto& [path, validation] : s.paths.validated) targets.insert(path);
            for (const auto& target : targets) sendCheck(target, passAt);
        }

        auto sleeping = clock().sleep(settled ? Timings::settledCheckInterval : Timings::warmUpCheckInterval);
        co_await std::move(sleeping);
    }
}

}  // namespace vantely
