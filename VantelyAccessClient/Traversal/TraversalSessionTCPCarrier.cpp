#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "Platform/Runtime/RuntimeExecutor.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// The session's one TCP carrier: taken over from an attachment, run over the
// byte stream in a task of its own, and let go when it ends, is replaced or
// the session closes. Every report of a carrier names its epoch, so a late
// word from a replaced carrier changes nothing.

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Whether `session` still runs the carrier of `epoch`.
bool runsCarrier(const TraversalSession& session, std::uint64_t epoch) {
    auto& s = TraversalSession::State::of(session);
    return s.tcp && s.tcp->epoch() == epoch;
}

/// A strand of its own beside the session's: the carrier's frames never
/// queue behind the session's other work.
asio::any_io_executor carrierExecutor(const TraversalSession& session) {
    auto strand = session.executor();
    if (const auto* runtime = strand.target<runtime::RuntimeExecutor>()) return runtime->strand().get_inner_executor();
    return strand;
}

/// Runs `carrier` over `byteStream` and hands its health and end to the
/// session, which it holds only weakly: a carrier never keeps a discarded
/// session alive.
asio::awaitable<void> runTCPCarrier(std::weak_ptr<TraversalSession> weak, std::shared_ptr<TraversalTCPCarrier> carrier,
                                    std::shared_ptr<TraversalByteStream> byteStream) {
    const std::uint64_t epoch = carrier->epoch();
    auto onRoundTrip = [weak, epoch](TraversalTCPCarrier::Duration smoothed,
                                     std::int64_t samples) -> asio::awaitable<void> {
        auto session = weak.lock();
        if (!session) co_return;
        auto recording = session->isolated([epoch, smoothed, samples](TraversalSession& self) {
            if (self.lifetime->isClosed() || !runsCarrier(self, epoch)) return;
            auto& s = TraversalSession::State::of(self);
            s.tcpRTT = smoothed;
            s.tcpSamples = samples;
            self.reportPath();
        });
        co_await std::move(recording);
    };
    auto token = co_await runtime::currentCancellation();
    bool brokeProtocol = false;
    try {
        auto running = carrier->run(std::move(byteStream), std::move(onRoundTrip));
        co_await std::move(running);
    } catch (const PairingFailure&) {
        // A frame that did not open: the peer or the path broke the session's protocol.
        brokeProtocol = true;
    } catch (...) {
        if (runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    auto session = weak.lock();
    if (!session) co_return;
    auto ending = session->isolated([epoch, brokeProtocol](TraversalSession& self) {
        if (!runsCarrier(self, epoch)) return;
        if (brokeProtocol) self.lifetime->close();
        // Also on a closed session: the carrier is let go, and its connection with it. This task is the
        // carrier's work: it ends by itself, not cancelled by the drop.
        TraversalSession::State::of(self).tcpWork.reset();
        self.dropTCPCarrier();
        self.reportPath();
        self.evaluateCarriers();
    });
    co_await std::move(ending);
}

}  // namespace

void TraversalSession::installTCPCarrier(std::shared_ptr<PeerTLSConnection> connection, std::uint64_t epoch) {
    auto& s = state();
    if (lifetime->isClosed() || !s.authentication || !s.byteStream) {
        connection->close();
        return;
    }
    dropTCPCarrier();
    // The connection keeps its deadlines on the continuous clock, whatever clock the session runs on.
    connection->setDeadline(runtime::ContinuousClock::now() + TraversalTimings::tcpCarrierAuthorization);
    auto carrier = TraversalTCPCarrier::create(std::move(connection), epoch, *s.authentication, clock_);
    if (!s.tcpOwner->replace(carrier)) return;
    s.tcp = carrier;
    s.tcpSamples = 0;
    if (lifetime->isClosed()) {
        dropTCPCarrier();
        return;
    }
    s.tcpWork = runtime::spawn(carrierExecutor(*this), runTCPCarrier(weak_from_this(), carrier, s.byteStream));
    reportPath();
}

void TraversalSession::dropTCPCarrier() {
    auto& s = state();
    s.tcpOwner->clear();
    s.tcp.reset();
    s.tcpRTT.reset();
    if (s.tcpWork) s.tcpWork->cancel();
    s.tcpWork.reset();
}

}  // namespace vantely
