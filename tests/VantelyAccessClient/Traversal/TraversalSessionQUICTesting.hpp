#pragma once

// One traversal session set up by hand for the QUIC and carrier operations:
// no start (no hello exchange), but its packet keys, byte stream and
// recoverability set directly, on a virtual clock, with its primary socket
// in memory so what it sends can be read back.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"
#include "tests/support/DatagramArrivals.hpp"

namespace vantely::testing {

/// A datagram socket that keeps what is sent through it.
class MemoryDatagramSocket {
public:
    struct Sent {
        Bytes bytes;
        TraversalEndpoint destination;
    };

    TraversalDatagramIO io() const {
        auto shared = shared_;
        return {
            .port = 40000,
            .nextBatch = batchesOf(shared->incoming),
            .send = [shared](ByteView bytes, const TraversalEndpoint& destination) {
                std::lock_guard lock(shared->mutex);
                shared->sent.push_back({Bytes(bytes.begin(), bytes.end()), destination});
            },
            .close = [shared] {
                std::lock_guard lock(shared->mutex);
                ++shared->closes;
                shared->incoming.finish();
            },
            .networkChanged = [] {},
            .statistics = [] { return TraversalDatagramStatistics{}; },
            .route = [](const TraversalEndpoint&) { return PeerRouteKind::loopback; },
            .networkEndpoint = [](const TraversalEndpoint& destination) { return destination; },
            .sendBatch = [shared](std::span<const ByteView> datagrams, const TraversalEndpoint& destination) {
                std::lock_guard lock(shared->mutex);
                ++shared->sendCalls;
                for (ByteView bytes : datagrams) shared->sent.push_back({Bytes(bytes.begin(), bytes.end()), destination});
            },
        };
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->sent;
    }
    int closes() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->closes;
    }
    /// Calls that sent a batch.
    int sendCalls() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->sendCalls;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<Sent> sent;
        int closes = 0;
        int sendCalls = 0;
        runtime::AsyncStream<TraversalDatagramSocket::Datagram> incoming;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

/// A session of one role over one end of an in-memory relay, keyed and with
/// its byte stream, as a started session would have them. Closes its
/// lifetime when it goes.
class HandBuiltSession {
public:
    struct Options {
        RelayRole role = RelayRole::host;
        bool recoverable = false;
        /// Whether the session may send datagrams at all.
        bool permitsDatagrams = false;
        /// Both ends' packet keys (host's first), when two sessions talk; else fresh ones.
        std::optional<std::pair<TraversalAuthentication, TraversalAuthentication>> keyPair = std::nullopt;
        /// Changes the configuration further.
        std::function<void(TraversalConfiguration&)> configure = nullptr;
    };

    explicit HandBuiltSession(Options options);
    ~HandBuiltSession() {
        session->lifetime->close();
        for (const auto& task : tasks_) task.cancel();
    }
    HandBuiltSession(const HandBuiltSession&) = delete;
    HandBuiltSession& operator=(const HandBuiltSession&) = delete;

    /// Runs `body(TraversalSession&)` on the session's strand and returns its result.
    template <class Body>
    auto onStrand(Body body) {
        return awaitOn(traversalExecutor(), session->isolated(std::move(body)));
    }

    /// Runs one of the session's asynchronous operations as a task on its
    /// strand; the task is cancelled when this goes, if it still runs.
    template <class Operation>
    runtime::Task<void> spawnOnStrand(Operation operation) {
        auto task = runtime::spawn(session->executor(), [session = session, operation]() mutable {
            return operation(*session);
        });
        tasks_.push_back(task);
        return task;
    }

    /// Waits until exactly one task sleeps on the clock, and returns how long it sleeps.
    runtime::Clock::duration nextSleep() {
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "one sleeper");
        return *virtualClock.nextDeadline() - virtualClock.now();
    }
    /// Lets the one sleeper wake; returns how long it slept.
    runtime::Clock::duration wakeSleeper() {
        auto duration = nextSleep();
        virtualClock.advance(duration);
        return duration;
    }

    runtime::VirtualClock virtualClock;
    MemoryRelayPair relay;
    TraversalSessionEnds ends;
    MemoryDatagramSocket primary;
    std::shared_ptr<TraversalSession> session;
    TraversalAuthentication keys{Bytes(32, 1), Bytes(32, 2), RelayRole::host};
    /// The other end's keys: they open what this session seals.
    TraversalAuthentication peerKeys{Bytes(32, 2), Bytes(32, 1), RelayRole::controller};

private:
    std::vector<runtime::Task<void>> tasks_;
};

inline HandBuiltSession::HandBuiltSession(Options options) {
    TraversalConfiguration configuration = loopbackTraversalConfiguration(options.recoverable);
    configuration.makeDatagram = [socket = primary](bool) { return socket.io(); };
    if (options.permitsDatagrams) configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) {
        return true;
    };
    if (options.configure) options.configure(configuration);
    session = ends.session(options.role, relay.end(MemoryRelayPair::first), std::move(configuration),
                           TraversalSession::Environment{traversalExecutor(), virtualClock.clock()});
    auto [hostKeys, controllerKeys] = options.keyPair ? *options.keyPair : traversalKeyPair();
    keys = options.role == RelayRole::host ? hostKeys : controllerKeys;
    peerKeys = options.role == RelayRole::host ? controllerKeys : hostKeys;
    onStrand([&](TraversalSession& built) {
        auto& state = stateOf(built);
        state.recoverable = options.recoverable;
        state.authentication = keys;
        state.byteStream = TraversalByteStream::create(
            keys, {.stop = [lifetime = built.lifetime] { lifetime->close(); },
                   .isSessionClosed = [lifetime = built.lifetime] { return lifetime->isClosed(); },
                   .clock = built.clock()});
    });
}

}  // namespace vantely::testing
