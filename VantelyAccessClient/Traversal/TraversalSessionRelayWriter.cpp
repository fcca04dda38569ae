#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// The relay writer: everything the session sends over the relay, one message
// at a time, in a fixed order of priority: the control notices first, then
// the QUIC datagrams in bundles, then the byte stream's packet. A failed send
// is the loss of that relay's epoch; nothing is retried here.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// One message for the relay, taken from the session's fields.
struct RelayWriterItem {
    Bytes message;
    /// The QUIC datagrams bundled in it.
    std::size_t bundledPackets = 0;
    /// It is the byte stream's packet, still held by `reliableRelay` until acknowledged.
    bool reliable = false;
};

/// The packets at the front of `queue` that one bundle holds (at most 128
/// and 65536 bytes), taken out of it. A packet that no bundle could hold is
/// dropped rather than left to block the queue.
std::vector<Bytes> takeBundledPackets(std::deque<Bytes>& queue) {
    std::vector<Bytes> packets;
    TraversalBundleSize size;
    while (!queue.empty()) {
        if (size.add(queue.front().size())) {
            packets.push_back(std::move(queue.front()));
        } else if (!packets.empty()) {
            break;
        }
        queue.pop_front();
    }
    return packets;
}

/// Whether anything waits for the relay: a signal whose item an earlier pass
/// already took finds nothing, and is no burst worth pausing for.
bool hasRelayWork(const TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    return s.directFailureNotice || s.predictionMessage || s.candidateUpdate || !s.relayPackets.empty() ||
           s.reliableRelay->hasPendingBytes();
}

std::optional<RelayWriterItem> takeRelayWriterItem(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    for (auto* notice : {&s.directFailureNotice, &s.predictionMessage, &s.candidateUpdate}) {
        if (*notice) return RelayWriterItem{.message = *std::exchange(*notice, std::nullopt)};
    }
    if (std::vector<Bytes> packets = takeBundledPackets(s.relayPackets); !packets.empty())
        return RelayWriterItem{.message = encodePacketBundle(packets), .bundledPackets = packets.size()};
    if (std::optional<Bytes> packet = s.reliableRelay->beginSending())
        return RelayWriterItem{.message = std::move(*packet), .reliable = true};
    return std::nullopt;
}

/// Sends the next waiting item on the current relay. True when the writer
/// should go on at once with the next one.
asio::awaitable<bool> sendNextRelayItem(TraversalSession& session, const runtime::CancellationToken& token) {
    auto& s = TraversalSession::State::of(session);
    if (!s.relayAvailable || session.lifetime->isClosed()) co_return false;
    const std::uint64_t epoch = s.relayEpoch;
    const OpaqueRelayStream relay = s.wire;
    std::optional<RelayWriterItem> item = takeRelayWriterItem(session);
    if (!item) co_return false;
    try {
        auto sending = relay.sendMessage(std::move(item->message));
        co_await std::move(sending);
    } catch (...) {
        if (runtime::endedByCancellation(std::current_exception(), token)) throw;
        // The item is lost with the relay; the byte stream's packet stays for the next relay.
        s.reliableRelay->rearm();
        session.relayLost(epoch);
        co_return false;
    }
    s.metrics.relayPacketsSent += static_cast<std::int64_t>(item->bundledPackets);
    const bool sameRelay = s.relayEpoch == epoch;
    if (!item->reliable) co_return sameRelay;
    // Only a relay still up vouches for the packet; otherwise it stays marked
    // as being sent until the relay is lost or replaced, which sends it again.
    if (!sameRelay || !s.relayAvailable) co_return false;
    s.reliableRelay->finishSending();
    co_return true;
}

}  // namespace

asio::awaitable<void> TraversalSession::runRelayWriter() {
    auto& s = state();
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    while (co_await s.signals.next()) {
        if (!hasRelayWork(*this)) continue;
        if (!s.reliableRelay->hasPendingBytes()) {
            try {
                auto pausing = clock_.sleep(TraversalTimings::relayWriterPause);
                co_await std::move(pausing);
            } catch (...) {
                if (runtime::endedByCancellation(std::current_exception(), token)) co_return;
                throw;
            }
        }
        for (;;) {
            auto sending = sendNextRelayItem(*this, token);
            if (!co_await std::move(sending)) break;
        }
    }
}

}  // namespace vantely
