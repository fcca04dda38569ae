#pragma once

// One traversal session that is never started, driven field by field on its
// strand: in-memory datagram sockets whose calls the test sees and whose
// statistics, routes and NAT64 translations it sets, a virtual clock, the
// reports its owner would receive, and a TCP carrier over a transport whose
// path the test moves.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/FakeSecureTransport.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/DatagramArrivals.hpp"

namespace vantely::testing {

/// A datagram socket in memory: sends go nowhere, and every operation is
/// counted or answered as the test set it.
class FakeDatagramSocket {
public:
    struct State {
        int networkChanges = 0;
        int closes = 0;
        TraversalDatagramStatistics statistics;
        PeerRouteKind route = PeerRouteKind::physical;
        /// What every destination becomes on the wire (a NAT64 equivalent).
        std::optional<TraversalEndpoint> translation;
    };

    explicit FakeDatagramSocket(std::uint16_t port) : port_(port) {}

    TraversalDatagramIO io() const {
        auto state = state_;
        auto incoming = incoming_;
        TraversalDatagramIO io;
        io.port = port_;
        io.nextBatch = batchesOf(incoming);
        io.send = [](ByteView, const TraversalEndpoint&) {};
        io.close = [state, incoming] {
            state->withLock([](State& s) { ++s.closes; });
            incoming.finish();
        };
        io.networkChanged = [state] { state->withLock([](State& s) { ++s.networkChanges; }); };
        io.statistics = [state] { return state->withLock([](const State& s) { return s.statistics; }); };
        io.route = [state](const TraversalEndpoint&) {
            return state->withLock([](const State& s) { return s.route; });
        };
        io.networkEndpoint = [state](const TraversalEndpoint& destination) {
            return state->withLock([&](const State& s) { return s.translation.value_or(destination); });
        };
        return io;
    }

    template <class Body>
    auto with(Body&& body) {
        return state_->withLock(std::forward<Body>(body));
    }
    State state() const {
        return state_->withLock([](const State& s) { return s; });
    }

private:
    std::uint16_t port_;
    std::shared_ptr<runtime::LockedState<State>> state_ = std::make_shared<runtime::LockedState<State>>();
    runtime::AsyncStream<TraversalDatagramSocket::Datagram> incoming_;
};

/// A controller's session over an in-memory relay, on a virtual clock, with
/// a fake primary socket on port 47000. Nothing runs until the test calls an
/// operation through onStrand().
class UnstartedSession {
public:
    static constexpr std::uint16_t primaryPort = 47000;

    explicit UnstartedSession(TraversalConfiguration configuration = loopbackTraversalConfiguration()) {
        configuration.makeDatagram = [io = primary.io()](bool) { return io; };
        session = ends.session(RelayRole::controller, relay.end(MemoryRelayPair::first), std::move(configuration),
                               TraversalSession::Environment{loop.executor(), virtualClock.clock()},
                               [this](const PeerCarriagePath& path) {
                                   std::lock_guard lock(reportsMutex_);
                                   reports_.push_back(path);
                               });
    }
    ~UnstartedSession() {
        session->lifetime->close();
        session.reset();
    }
    UnstartedSession(const UnstartedSession&) = delete;
    UnstartedSession& operator=(const UnstartedSession&) = delete;

    /// Runs `body(TraversalSession&)` on the session's strand and returns its result.
    template <class Body>
    auto onStrand(Body body) {
        return loop.run(session->isolated(std::move(body)));
    }

    /// What onPath was told, oldest first.
    std::vector<PeerCarriagePath> reports() const {
        std::lock_guard lock(reportsMutex_);
        return reports_;
    }

    /// Opens auxiliary socket `index` in the session's pool and its
    /// auxiliaryIO, on a new fake.
    std::shared_ptr<FakeDatagramSocket> openAuxiliary(std::int64_t index) {
        auto fake = std::make_shared<FakeDatagramSocket>(static_cast<std::uint16_t>(primaryPort + index));
        bool opened = onStrand([&](TraversalSession& s) {
            auto io = stateOf(s).auxiliary->open(
                index, [](TraversalDatagramIO) -> runtime::asio::awaitable<void> { co_return; },
                [&] { return fake->io(); });
            if (io) stateOf(s).auxiliaryIO.emplace(index, *io);
            return io.has_value();
        });
        EXPECT_TRUE(opened) << "auxiliary socket " << index;
        return fake;
    }

    /// A TCP carrier of epoch 1 over a transport on `path`, put into the
    /// session's `tcp` field with the given round trip; the transport lets
    /// the test move the carrier's route.
    std::shared_ptr<FakeSecureTransport> attachTCPCarrier(std::optional<TraversalSession::Duration> roundTrip,
                                                          std::int64_t samples,
                                                          net::TransportPath path = wiredPathTo("198.51.100.7")) {
        auto transport = std::make_shared<FakeSecureTransport>(loop.executor(), std::move(path));
        auto connection = PeerTLSConnection::wrap(
            transport, "vantely-stream-carrier/1", std::nullopt,
            HostAccessClock::over(virtualClock.clock(), [] { return 1'700'000'000.0; }), [] {});
        auto keys = TraversalAuthentication::derive(Bytes(32, 0x22), ends.sessionID, RelayRole::controller);
        auto carrier = TraversalTCPCarrier::create(connection, 1, keys, virtualClock.clock());
        onStrand([&](TraversalSession& s) {
            auto& state = stateOf(s);
            state.tcp = carrier;
            state.tcpRTT = roundTrip;
            state.tcpSamples = samples;
        });
        return transport;
    }

    runtime::testing::TestLoop loop;
    runtime::VirtualClock virtualClock;
    FakeDatagramSocket primary{primaryPort};
    TraversalSessionEnds ends;
    MemoryRelayPair relay;
    std::shared_ptr<TraversalSession> session;

private:
    mutable std::mutex reportsMutex_;
    std::vector<PeerCarriagePath> reports_;
};

/// Records `path` as validated now, with its latest and smoothed round trips.
inline void validatePath(TraversalSession& session, const TraversalPath& path, TraversalSession::Duration rtt,
                         TraversalSession::Duration smoothed) {
    auto now = session.now();
    stateOf(session).paths.validated[path] = TraversalPaths::Validated{now, rtt, smoothed, now - rtt};
}

}  // namespace vantely::testing
