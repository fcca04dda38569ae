// The host's end of a relay session of the service on loopback: the tunnel
// joins, connects to a listener standing in for the host's peer TLS port,
// reports that connection's port before any byte and carries a controller's
// bytes to it exactly; however it ends, it reports the end once and gives
// the session back to the service once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayHostTunnel.hpp"
#include "VantelyAccessClient/Relay/RelayLoopbackConnection.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/VantelyAccessClient/Relay/RelayWebSocketTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/integration/AllocatedRelaySession.hpp"
#include "tests/integration/ServiceTestPeers.hpp"

namespace vantely::testing {
namespace {

using TunnelReport = std::pair<UUID, std::optional<std::uint16_t>>;

/// What the host tunnel told and sent: its port reports and its withdrawals.
struct HostTunnelRecord {
    // Guards the three vectors, which the tunnel's callbacks fill while the test thread reads
    // them; `received` is atomic because the byte callback stores it without taking this lock.
    std::mutex mutex;
    // In arrival order. A report with a port says the local connection stands; one with `nullopt`
    // says the tunnel has ended.
    std::vector<TunnelReport> reports;
    /// Bytes the listener had received when each report came.
    std::vector<std::uint64_t> receivedAtReport;
    std::atomic<std::uint64_t> received{0};
    std::vector<UUID> cancelled;

    // Returns a copy made under the lock, so a test can compare it while later reports are still
    // being added.
    std::vector<TunnelReport> reportsSoFar() {
        std::lock_guard lock(mutex);
        return reports;
    }
    std::vector<UUID> cancelledSoFar() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
};

// Notes a withdrawal, then passes every request on to the real `send`, so the service still sees
// it. The parameters are taken by value because the coroutine may outlive the call that started
// it.
runtime::asio::awaitable<RendezvousResponse::Result> recordingSend(RendezvousTransport::Send send,
                                                                   std::shared_ptr<HostTunnelRecord> record,
                                                                   SignedPairing<RendezvousRequest> request) {
    if (const auto* cancel = std::get_if<RendezvousRequest::Cancel>(&request.payload.operation)) {
        // The lock ends with this block, before the `co_await`: a `std::mutex` must not be held
        // across a suspension, as the coroutine could resume on another thread.
        std::lock_guard lock(record->mutex);
        record->cancelled.push_back(cancel->sessionID);
    }
    co_return co_await send(std::move(request));
}

/// One loopback listener standing in for the host's peer TLS port; it takes one client.
class StandInListener {
public:
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    /// The client, as the host's end of the loopback connection.
    RelayLoopbackConnection accept() {
        // Blocks the test thread until a client connects, so the tunnel must already be running in
        // the background.
        auto socket = acceptor_.accept();
        // The port has to be read before `release()`, after which the socket no longer owns the
        // connection.
        clientPort_ = socket.remote_endpoint().port();
        return RelayLoopbackConnection::accepted(socket.release());
    }
    std::uint16_t clientPort() const { return clientPort_; }

private:
    // Declared before `acceptor_`, which is built from it and must be destroyed first.
    boost::asio::io_context context_;
    // Port 0 lets the system choose a free port. The constructor binds and listens at once, so
    // `port()` is valid straight away and a client can connect before `accept()` is called.
    boost::asio::ip::tcp::acceptor acceptor_{context_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::uint16_t clientPort_ = 0;
};

class RelayHostTunnelService : public AllocatedRelaySession {
protected:
    // Builds the host's end without running it. Its local connection targets `listenerPort`, and
    // its requests go through the recording `send`.
    std::shared_ptr<RelayHostTunnel> hostTunnel(std::uint16_t listenerPort) {
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true);
        // The init-capture copies the old `send` before the assignment replaces it; reading
        // `transport.send` inside the lambda body instead would not reach the original.
        transport.send = [send = transport.send, record = record_](SignedPairing<RendezvousRequest> request) {
            return recordingSend(send, record, std::move(request));
        };
        // Built only after `send` was replaced, so it is given the recording transport too.
        auto reattachment =
            std::make_shared<RelayReattachment>(hostAllocation_, pairing_.owner.signer(), transport);
        auto tunnel = AdaptivePeerTunnel::create(reattachment->initial->stream(), hostAllocation_.sessionID,
                                                 hostAllocation_.role, pairing_.owner.signer(),
                                                 pairing_.claimant.device, loopbackTraversalConfiguration(),
                                                 [](const PeerCarriagePath&) {});
        // Captures the shared record rather than the fixture, so a late report still has a live
        // object to write to. Both vectors grow under one lock, which keeps their indexes matched.
        auto observation = [record = record_](const UUID& sessionID, std::optional<std::uint16_t> port) {
            std::lock_guard lock(record->mutex);
            record->reports.emplace_back(sessionID, port);
            record->receivedAtReport.push_back(record->received.load());
        };
        return RelayHostTunnel::create({reattachment, RelayLoopbackConnection(listenerPort), tunnel,
                                        hostAllocation_, pairing_.owner.signer(), transport, observation,
                                        runtime::wallSeconds});
    }

    /// The controller's tunnel over its own relay socket, started in the background.
    runtime::Task<OpaqueRelayStream> startController() {
        // The join happens on the calling thread; only the start of the tunnel is left to the
        // returned task.
        auto socket = joinRelaySession(traversalExecutor(), relayURL(controllerAllocation_), controllerAllocation_,
                                       pairing_.claimant);
        controller_ = AdaptivePeerTunnel::create(socket->stream(), controllerAllocation_.sessionID,
                                                 controllerAllocation_.role, pairing_.claimant.signer(),
                                                 pairing_.owner.device, loopbackTraversalConfiguration(),
                                                 [](const PeerCarriagePath&) {});
        return runtime::spawn(traversalExecutor(), startTunnel(controller_));
    }

    static runtime::Task<> run(const std::shared_ptr<RelayHostTunnel>& tunnel) {
        return runtime::spawn(traversalExecutor(), [tunnel] { return tunnel->run(); });
    }

    /// The withdrawals, once at least one was sent.
    std::vector<UUID> awaitWithdrawal() {
        // Polls because the withdrawal may be sent after `run()` has ended. 3000 waits of 10 ms
        // give about 30 seconds, after which an empty list comes back and the comparison fails
        // instead of hanging.
        for (int attempt = 0; attempt < 3000 && record_->cancelledSoFar().empty(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return record_->cancelledSoFar();
    }

    void TearDown() override {
        // Null in a test that never calls `startController()`.
        if (controller_) controller_->close();
    }

    std::shared_ptr<HostTunnelRecord> record_ = std::make_shared<HostTunnelRecord>();
    std::shared_ptr<AdaptivePeerTunnel> controller_;
};

TEST_F(RelayHostTunnelService, TheListenerGetsTheControllersBytesExactlyAfterOnePortReport) {
    // Both ends pace as the relay asks of real devices: a little is enough.
    constexpr std::uint64_t total = 256 << 10;
    StandInListener listener;
    auto tunnel = hostTunnel(listener.port());
    // The tunnel and the controller both start in the background, since `accept()` below blocks
    // this thread until the tunnel connects.
    auto running = run(tunnel);
    auto controllerStart = startController();
    auto local = listener.accept();
    auto executor = traversalExecutor();
    awaitOn(executor, local.start());
    // Reading starts before the controller sends, so the 262144 bytes are drained as they arrive.
    auto receiving = runtime::spawn(executor, receiveDigest(local.stream(), total, [record = record_](std::uint64_t n) {
        record->received = n;
    }));
    OpaqueRelayStream controllerStream = awaitOn(executor, controllerStart.value());
    Bytes sent = awaitOn(executor, sendPattern(controllerStream, total));
    EXPECT_EQ(awaitOn(executor, receiving.value()), sent);

    // The host's listener ends the connection: the splice ends normally.
    local.close();
    // "nothing" is the text expected when the awaited call ends without throwing.
    EXPECT_EQ(relayFailureOf([&] { awaitOn(executor, running.value()); }), "nothing");
    const UUID& sessionID = hostAllocation_.sessionID;
    // Comparing the whole list checks count and order together: the port the listener saw for its
    // client, then one end report. `run()` has finished by now.
    EXPECT_EQ(record_->reportsSoFar(),
              (std::vector<TunnelReport>{{sessionID, listener.clientPort()}, {sessionID, std::nullopt}}));
    // The first entry belongs to the port report, so zero shows that the listener had read no byte
    // when it came.
    EXPECT_EQ(record_->receivedAtReport.front(), 0u);
    EXPECT_EQ(awaitWithdrawal(), std::vector<UUID>{sessionID});
}

TEST_F(RelayHostTunnelService, AListenerThatRefusesEndsTheTunnelAndWithdrawsOnce) {
    auto tunnel = hostTunnel(unusedLoopbackPort());
    auto running = run(tunnel);
    auto controllerStart = startController();
    // Any failure will do, as the wording of a refused connection is not part of this test.
    EXPECT_NE(relayFailureOf([&] { awaitOn(traversalExecutor(), running.value()); }), "nothing");
    // With no connection there is no port to tell, so the end report stands alone.
    EXPECT_EQ(record_->reportsSoFar(), (std::vector<TunnelReport>{{hostAllocation_.sessionID, std::nullopt}}));
    EXPECT_EQ(awaitWithdrawal(), std::vector<UUID>{hostAllocation_.sessionID});
    // Waits for the background start to finish before `TearDown` closes the controller.
    awaitOn(traversalExecutor(), controllerStart.join());
}

TEST_F(RelayHostTunnelService, ATunnelClosedBeforeItsConnectionNeverReportsAPortAndWithdrawsOnce) {
    // The port is open though `accept()` is never called, so a refused connection cannot be what
    // ends the tunnel.
    StandInListener listener;
    auto tunnel = hostTunnel(listener.port());
    tunnel->close();
    // The second close must add neither a report nor a withdrawal to those of the first.
    tunnel->close();
    // `run()` is called only after the closes and must fail with the closed error rather than
    // connect.
    EXPECT_EQ(relayFailureOf([&] { awaitOn(traversalExecutor(), run(tunnel).value()); }), "PeerTLSError.closed");
    EXPECT_EQ(record_->reportsSoFar(), (std::vector<TunnelReport>{{hostAllocation_.sessionID, std::nullopt}}));
    EXPECT_EQ(awaitWithdrawal(), std::vector<UUID>{hostAllocation_.sessionID});
}

}  // namespace
}  // namespace vantely::testing
