#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"

// Connectivity traffic leaving the session's UDP sockets: the send gate,
// one connectivity check, one hunt probe, and the check loop. The loop
// sweeps every path four times a second while the session is young, so a
// path is found fast; afterwards it keeps the selected path alive once a
// second and still sweeps now and then to notice a better one.

namespace vantely {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto checkWarmUp = 10s;
constexpr auto warmUpCheckInterval = 250ms;
constexpr auto settledCheckInterval = 1s;
constexpr auto fullSweepInterval = 15s;
constexpr auto checkLoopRecordInterval = 2s;
/// Hunt probes remembered for their answers, and for how long.
constexpr std::size_t pendingHuntLimit = 1024;
constexpr auto pendingHuntLifetime = 2s;

/// The check's token followed by zeros: a check is as large as the largest
/// QUIC datagram, so a validated path is known to carry one.
Bytes checkPayload(ByteView token) {
    Bytes payload(TraversalSession::checkPayloadLength, 0);
    std::copy(token.begin(), token.end(), payload.begin());
    return payload;
}

}  // namespace

const TraversalDatagramIO* TraversalSession::datagramSocket(std::int64_t index) const {
    if (index == 0) return &socket;
    auto found = auxiliaryIO.find(index);
    return found == auxiliaryIO.end() ? nullptr : &found->second;
}

bool TraversalSession::permitsSending(ByteView bytes, const TraversalEndpoint& destination) const {
    return !configuration.permitsDatagram || configuration.permitsDatagram(bytes, destination);
}

void TraversalSession::sendDatagram(ByteView bytes, const TraversalEndpoint& destination, std::int64_t index) {
    if (lifetime->isClosed() || !permitsSending(bytes, destination)) return;
    if (const auto* io = datagramSocket(index)) io->send(bytes, destination);
}

void TraversalSession::sendCheck(const TraversalPath& path, Instant now) {
    if (!directAvailable || !authentication) return;
    auto token = paths.beginProbe(path, now);
    if (!token) return;
    sendDatagram(authentication->seal(PacketType::connectivityCheck, checkPayload(*token)), path.endpoint,
                 path.socket);
    // Counted even when the gate refused it: the check was made.
    ++metrics.checksSent;
}

void TraversalSession::sendHunt(const TraversalPath& path, Instant now) {
    if (!authentication) return;
    std::erase_if(huntPending, [&](const auto& entry) { return now - entry.second.second >= pendingHuntLifetime; });
    if (huntPending.size() >= pendingHuntLimit) return;
    Bytes token = makeTransactionID();
    huntPending.insert_or_assign(token, std::pair{path, now});
    sendDatagram(authentication->seal(PacketType::huntProbe, token), path.endpoint, path.socket);
}

asio::awaitable<void> TraversalSession::runChecks() {
    const Instant start = now();
    Instant lastSweep = start - fullSweepInterval;
    Instant lastRecord = start;
    while (!lifetime->isClosed() && directAvailable) {
        const Instant passAt = now();
        paths.reselect(passAt);
        reportPath();
        if (AccessDiagnostics::isActive() && passAt - lastRecord >= checkLoopRecordInterval) {
            lastRecord = passAt;
            recordMetrics();
        }
        if (!evaluateCarriers()) co_return;

        const bool settled = passAt - start >= checkWarmUp;
        if (paths.selected && !paths.challenger && settled && passAt - lastSweep < fullSweepInterval) {
            sendCheck(*paths.selected, passAt);
        } else {
            lastSweep = passAt;
            std::unordered_set<TraversalPath> targets(paths.validated.size() + paths.candidates.size());
            for (const auto& candidate : paths.candidates) targets.insert(TraversalPath{candidate, 0});
            for (const auto& [path, validation] : paths.validated) targets.insert(path);
            for (const auto& target : targets) sendCheck(target, passAt);
        }

        auto sleeping = clock().sleep(settled ? settledCheckInterval : warmUpCheckInterval);
        co_await std::move(sleeping);
    }
}

}  // namespace vantely
