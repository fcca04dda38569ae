#pragma once

// Two started traversal sessions over an in-memory relay, whose devices'
// keys are also their TLS identities on loopback TCP, so a connection dialled
// to the host's listener can be attached to both as their TCP carrier. The
// host's side of an attachment is played as the host's relay scope plays it:
// challenge, request, then the session judges.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/VantelyAccessClient/Traversal/HostAttachmentRequest.hpp"
#include "tests/VantelyAccessClient/Traversal/TCPCarrierPeers.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStartTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"

namespace vantely::testing {

/// The host's end of an attachment on `connection`: the challenge and the
/// request, then `session` judges.
inline runtime::asio::awaitable<void> attachToHostSession(std::shared_ptr<TraversalSession> session,
                                                          std::shared_ptr<PeerTLSConnection> connection) {
    auto reading = readAttachmentRequest(connection);
    HostAttachmentRequest read = co_await std::move(reading);
    auto judging = session->isolated([&](TraversalSession& self) {
        return self.attachTCPCarrier(connection, read.request, read.challenge);
    });
    co_await std::move(judging);
}

class TCPCarrierSessions : public TCPCarrierPeers {
protected:
    TCPCarrierSessions() {
        hostIdentity = PeerTLSIdentity(ends.host.key);
        controllerIdentity = PeerTLSIdentity(ends.controller.key);
        sessionID = ends.sessionID;
    }

    void TearDown() override {
        for (const auto& session : {host, controller})
            if (session) session->lifetime->close();
        TCPCarrierPeers::TearDown();
    }

    /// Starts both ends at once; `recoverable` asks both for carrier version 1.
    void startSessions(bool recoverable = true) {
        auto environment = TraversalSession::Environment::standard();
        host = ends.session(RelayRole::host, relay.end(MemoryRelayPair::first),
                            loopbackTraversalConfiguration(recoverable), environment, countPaths(hostPaths));
        controller = ends.session(RelayRole::controller, relay.end(MemoryRelayPair::second),
                                  loopbackTraversalConfiguration(recoverable), environment,
                                  countPaths(controllerPaths));
        auto hostStart = startSession(host);
        auto controllerStart = startSession(controller);
        hostStream = loop.wait(hostStart);
        controllerStream = loop.wait(controllerStart);
        hostKeys = *inspectSession(host, [](TraversalSession& self) { return stateOf(self).authentication; });
        controllerKeys =
            *inspectSession(controller, [](TraversalSession& self) { return stateOf(self).authentication; });
    }

    /// A controller session that was never started but holds packet keys
    /// (controllerKeys) and runs no loop: only what the test starts sleeps on
    /// `clock`. The fixture closes it.
    std::shared_ptr<TraversalSession> keyedController(runtime::Clock clock) {
        TraversalSession::Environment environment{traversalExecutor(), std::move(clock)};
        controller = ends.session(RelayRole::controller, relay.end(MemoryRelayPair::second),
                                  loopbackTraversalConfiguration(true), environment);
        inspectSession(controller,
                       [keys = controllerKeys](TraversalSession& self) { stateOf(self).authentication = keys; });
        return controller;
    }

    /// Attaches a new connection to both sessions for `epoch`: the host
    /// judges it, the controller takes it as it would after its own dial.
    /// Returns both ends.
    CarrierConnections attachBoth(std::uint64_t epoch) {
        auto connections = connect();
        auto hostSide = runtime::spawn(loop.executor(), attachToHostSession(host, connections.host));
        auto controllerSide = runtime::spawn(
            loop.executor(), attachAsController(connections.controller, controllerKeys, sessionID, epoch));
        loop.wait(hostSide);
        loop.wait(controllerSide);
        installAt(controller, connections.controller, epoch);
        return connections;
    }

    /// Installs `connection` into `session` for `epoch`, as its attachment would.
    void installAt(const std::shared_ptr<TraversalSession>& session,
                   const std::shared_ptr<PeerTLSConnection>& connection, std::uint64_t epoch) {
        inspectSession(session, [connection, epoch](TraversalSession& self) {
            stateOf(self).tcpEpoch = epoch;
            self.installTCPCarrier(connection, epoch);
        });
    }

    /// The epoch of `session`'s TCP carrier, 0 for none.
    static std::uint64_t carrierEpoch(const std::shared_ptr<TraversalSession>& session) {
        auto snapshot = inspectSession(session, [](TraversalSession& self) { return self.snapshot(); });
        return snapshot.tcpCarrierEpoch.value_or(0);
    }

    static bool carriesOverTCP(const std::shared_ptr<TraversalSession>& session) {
        auto snapshot = inspectSession(session, [](TraversalSession& self) { return self.snapshot(); });
        return snapshot.tcpRTT.has_value() && snapshot.carrier == TraversalSession::Carrier::tcp;
    }

    TraversalSessionEnds ends;
    MemoryRelayPair relay{false};
    std::shared_ptr<TraversalSession> host;
    std::shared_ptr<TraversalSession> controller;
    OpaqueRelayStream hostStream;
    OpaqueRelayStream controllerStream;
    /// How many paths each session reported.
    std::shared_ptr<std::atomic<int>> hostPaths = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> controllerPaths = std::make_shared<std::atomic<int>>(0);

private:
    static TraversalSession::PathObserver countPaths(std::shared_ptr<std::atomic<int>> count) {
        return [count](const PeerCarriagePath&) { ++*count; };
    }
};

}  // namespace vantely::testing
