/*
 * Times a carrier's probes and notices its silence. nextProbe stores the token it hands out with
 * its send time; recordAnswer clears it when the same token returns, which lets a later turn send
 * a new one.
 */
#include "VantelyAccessClient/Traversal/TraversalCarrierHealth.hpp"

#include <algorithm>

#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

std::optional<TraversalCarrierHealth::RoundTrip> TraversalCarrierHealth::recordAnswer(ByteView token, Instant now) {
    if (closed || !pending || !std::equal(token.begin(), token.end(), pending->token.begin(), pending->token.end()))
        return std::nullopt;
    Duration sample = now - pending->sent;
    // With 40 ms smoothed, a sample of 80 ms gives (3 * 40 + 80) / 4 = 50 ms.
    smoothed = smoothed ? (3 * *smoothed + sample) / 4 : sample;
    pending.reset();
    last = now;
    samples += 1;
    return RoundTrip{*smoothed, samples};
}

std::optional<Bytes> TraversalCarrierHealth::nextProbe(Instant now) {
    if (closed) throw PeerTLSFailure(PeerTLSError::closed);
    // Tested before `pending`, or an unanswered probe would hide the silence for good.
    if (now - last >= TraversalTimings::carrierSilenceLimit) throw PeerTLSFailure(PeerTLSError::timedOut);
    if (pending) return std::nullopt;
    pending = Probe{makeTransactionID(), now};
    return pending->token;
}

void TraversalCarrierHealth::close() {
    closed = true;
    pending.reset();
}

}  // namespace vantely
