#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <optional>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// The outbound half of a QUIC generation: what the local engine writes to
// the generation's link goes to the peer sealed as type-3 packets, over the
// selected direct path or, while there is none, queued for the relay. And
// the session's one rule for giving up when no carrier is left.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// The pump lets other work of the session run after this many datagrams.
constexpr std::size_t datagramsBetweenYields = 32;

/// Whether the selected path, re-judged when its last answer is not fresh, still carries datagrams.
bool hasFreshSelection(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    if (!s.paths.selected) return false;
    auto now = session.now();
    auto validated = s.paths.validated.find(*s.paths.selected);
    if (validated == s.paths.validated.end() ||
        now - validated->second.received >= TraversalTimings::validatedFreshness) {
        s.paths.reselect(now);
        session.reportPath();
    }
    return s.paths.selected.has_value();
}

/// The engine's datagrams of one pump pass, sealed back to back in one
/// buffer for one path, and sent together: a few system calls a pass, not one
/// a datagram. They count as sent even when the configuration suppressed
/// them or the socket is gone.
class SealedRun {
public:
    void add(TraversalSession& session, const TraversalPath& path, ByteView datagram) {
        auto& s = TraversalSession::State::of(session);
        if (path_ && *path_ != path) send(session);
        path_ = path;
        std::size_t start = packets_.size();
        packets_.resize(start + TraversalAuthentication::headerLength);
        append(packets_, datagram);
        s.authentication->sealInPlace(packets_, start, TraversalSession::PacketType::quicDatagram);
        ends_.push_back(packets_.size());
        ++s.metrics.directPacketsSent;
    }

    void send(TraversalSession& session) {
        if (path_ && !session.lifetime->isClosed()) {
            views_.clear();
            std::size_t start = 0;
            for (std::size_t end : ends_) {
                ByteView packet = ByteView(packets_).subspan(start, end - start);
                if (session.permitsSending(packet, path_->endpoint)) views_.push_back(packet);
                start = end;
            }
            if (const auto* io = session.datagramSocket(path_->socket)) io->sendAll(views_, path_->endpoint);
        }
        path_.reset();
        packets_.clear();
        ends_.clear();
    }

private:
    std::optional<TraversalPath> path_;
    Bytes packets_;
    std::vector<std::size_t> ends_;
    std::vector<ByteView> views_;
};

/// Forwards one datagram of the engine's; false when the pump is to end.
bool forwardEngineDatagram(TraversalSession& session, const TraversalQUICGeneration& generation, ByteView datagram,
                           SealedRun& run) {
    auto& s = TraversalSession::State::of(session);
    if (session.lifetime->isClosed() || !s.directAvailable || generation.epoch != s.quicEpoch) return false;
    if (datagram.size() > TraversalSession::largestQUICDatagram || !s.authentication) return true;
    if (hasFreshSelection(session)) {
        run.add(session, *s.paths.selected, datagram);
        return true;
    }
    if (s.relayAvailable) {
        if (s.relayPackets.size() < TraversalSession::relayPacketLimit) {
            s.relayPackets.emplace_back(datagram.begin(), datagram.end());
            s.signals.signal();
        } else {
            ++s.metrics.packetQueueDrops;
        }
        return true;
    }
    ++s.metrics.packetQueueDrops;
    return session.evaluateCarriers();
}

}  // namespace

asio::awaitable<void> TraversalSession::enginePump(std::shared_ptr<TraversalQUICGeneration> generation) {
    std::size_t sinceYield = 0;
    SealedRun run;
    for (;;) {
        auto receiving = generation->link->nextBatch();
        std::optional<TraversalQUICLink::Batch> batch = co_await std::move(receiving);
        if (!batch) {
            run.send(*this);
            co_return;
        }
        for (std::size_t index = 0; index < batch->size(); ++index) {
            if (++sinceYield == datagramsBetweenYields) {
                sinceYield = 0;
                // What the session's other work does next may change the path.
                run.send(*this);
                co_await asio::post(asio::use_awaitable);
            }
            bool goesOn = forwardEngineDatagram(*this, *generation, batch->bytes(index), run);
            if (!goesOn) {
                run.send(*this);
                co_return;
            }
        }
        // A run spans the engine's batches already waiting: sendmmsg carries
        // more of them a call, up to the next yield.
        if (!generation->link->hasOutboundWaiting()) run.send(*this);
    }
}

bool TraversalSession::evaluateCarriers() {
    auto& s = state();
    if (lifetime->isClosed()) return false;
    if (s.relayAvailable || (s.quicReady && s.paths.selected) || s.tcpRTT) {
        s.noCarrierSince.reset();
        return true;
    }
    if (s.recoverable) {
        Instant at = now();
        if (!s.noCarrierSince) s.noCarrierSince = at;
        if (at - *s.noCarrierSince < TraversalTimings::noCarrierGrace) return true;
    }
    lifetime->close();
    return false;
}

}  // namespace vantely
