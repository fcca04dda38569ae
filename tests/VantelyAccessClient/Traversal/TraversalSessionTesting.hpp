#pragma once

// Two ends of a traversal session without a service: an in-memory relay
// between them (each message passed whole, in order), real devices and keys,
// and the configuration of a loopback test (no STUN, no mapping, no datagram
// sent).

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {

/// A relay between two ends, in memory. Closing an end ends the other end's
/// receive (nothing) and fails its own later operations with
/// PeerTLSError::closed. Tests may also inject messages, watch what each end
/// sent, and make sends fail.
class MemoryRelayPair {
public:
    enum Side { first = 0, second = 1 };

    /// `recordsSent` false keeps no copy of what is sent (for long transfers).
    explicit MemoryRelayPair(bool recordsSent = true) : shared_(std::make_shared<Shared>()) {
        shared_->recording = recordsSent;
    }

    /// The stream record of one end.
    OpaqueRelayStream end(Side side) const {
        auto shared = shared_;
        int index = side;
        return {
            .receive = [shared, index]() -> runtime::asio::awaitable<std::optional<Bytes>> {
                auto inbox = shared->inboxes[index];
                std::optional<Bytes> message = co_await inbox.next();
                if (!message && shared->isClosed(index)) throw PeerTLSFailure(PeerTLSError::closed);
                co_return message;
            },
            .send = [shared, index](Bytes message) -> runtime::asio::awaitable<void> {
                if (shared->isClosed(index) || shared->failSends(index)) throw PeerTLSFailure(PeerTLSError::closed);
                shared->record(index, message);
                shared->inboxes[1 - index].yield(std::move(message));
                co_return;
            },
            .close = [shared, index] { shared->close(index); },
            .finishWrites = []() -> runtime::asio::awaitable<void> { co_return; },
        };
    }

    /// Puts `message` into `side`'s inbox as if the other end had sent it.
    void inject(Side side, Bytes message) const { shared_->inboxes[side].yield(std::move(message)); }
    /// Every message `side` sent so far.
    std::vector<Bytes> sent(Side side) const {
        std::lock_guard lock(shared_->mutex);
        return shared_->sent[side];
    }
    bool isClosed(Side side) const { return shared_->isClosed(side); }
    /// From now on `side`'s sends fail (a relay that broke one way).
    void breakSends(Side side) const {
        std::lock_guard lock(shared_->mutex);
        shared_->broken[side] = true;
    }
    void close(Side side) const { shared_->close(side); }

private:
    struct Shared {
        std::mutex mutex;
        bool recording = true;
        bool closed[2] = {false, false};
        bool broken[2] = {false, false};
        std::vector<Bytes> sent[2];
        runtime::AsyncStream<Bytes> inboxes[2];

        bool isClosed(int index) {
            std::lock_guard lock(mutex);
            return closed[index];
        }
        bool failSends(int index) {
            std::lock_guard lock(mutex);
            return broken[index];
        }
        void record(int index, const Bytes& message) {
            std::lock_guard lock(mutex);
            if (!recording) return;
            sent[index].push_back(message);
        }
        void close(int index) {
            {
                std::lock_guard lock(mutex);
                closed[index] = true;
            }
            inboxes[index].finish();
            inboxes[1 - index].finish();
        }
    };
    std::shared_ptr<Shared> shared_;
};

/// The configuration of a test on loopback: the session's own socket on ::1,
/// no STUN server, no mapping, no datagram sent (everything over the relay).
inline TraversalConfiguration loopbackTraversalConfiguration(bool recoveryEnabled = false) {
    TraversalConfiguration configuration = TraversalConfiguration::localTest();
    configuration.allowLoopback = true;
    configuration.recoveryEnabled = recoveryEnabled;
    return configuration;
}

/// The two devices of one session and its identifier.
struct TraversalSessionEnds {
    UUID sessionID = UUID::random();
    TestDevice host = TestDevice::make("Traversal host");
    TestDevice controller = TestDevice::make("Traversal controller");

    const TestDevice& device(RelayRole role) const { return role == RelayRole::host ? host : controller; }
    const TestDevice& peerOf(RelayRole role) const { return role == RelayRole::host ? controller : host; }

    /// A session of `role` over `wire`, on a lifetime of its own.
    std::shared_ptr<TraversalSession> session(RelayRole role, OpaqueRelayStream wire,
                                              TraversalConfiguration configuration,
                                              TraversalSession::Environment environment =
                                                  TraversalSession::Environment::standard(),
                                              TraversalSession::PathObserver onPath = [](const PeerCarriagePath&) {},
                                              std::shared_ptr<TraversalLifetime> lifetime = nullptr) const {
        if (!lifetime) lifetime = std::make_shared<TraversalLifetime>(environment.executor);
        return TraversalSession::create(std::move(wire), sessionID, role, device(role).signer(), peerOf(role).device,
                                        std::move(configuration), std::move(lifetime), std::move(onPath),
                                        std::move(environment));
    }

    /// A tunnel of `role` over `wire`.
    std::shared_ptr<AdaptivePeerTunnel> tunnel(RelayRole role, OpaqueRelayStream wire,
                                               TraversalConfiguration configuration,
                                               TraversalSession::Environment environment =
                                                   TraversalSession::Environment::standard(),
                                               TraversalSession::PathObserver onPath =
                                                   [](const PeerCarriagePath&) {}) const {
        return AdaptivePeerTunnel::create(std::move(wire), sessionID, role, device(role).signer(),
                                          peerOf(role).device, std::move(configuration), std::move(onPath),
                                          std::move(environment));
    }
};

/// A tunnel around `session`, as AdaptivePeerTunnel::create builds one: for
/// tests that keep the session to look into it on its strand.
inline std::shared_ptr<AdaptivePeerTunnel> tunnelAround(std::shared_ptr<TraversalSession> session) {
    return std::make_shared<AdaptivePeerTunnel>(session->lifetime, std::move(session));
}

/// Two started tunnels over one in-memory relay, the sessions inside them
/// (for tests that look into a session on its strand) and the byte streams
/// their starts returned (host first).
struct StartedTunnelPair {
    explicit StartedTunnelPair(bool recordsRelay) : relay(recordsRelay) {}

    MemoryRelayPair relay;
    std::shared_ptr<TraversalSession> hostSession;
    std::shared_ptr<TraversalSession> controllerSession;
    std::shared_ptr<AdaptivePeerTunnel> host;
    std::shared_ptr<AdaptivePeerTunnel> controller;
    OpaqueRelayStream hostStream;
    OpaqueRelayStream controllerStream;

    ~StartedTunnelPair() {
        if (host) host->close();
        if (controller) controller->close();
    }
};

inline runtime::asio::awaitable<OpaqueRelayStream> startTunnel(std::shared_ptr<AdaptivePeerTunnel> tunnel) {
    auto starting = tunnel->start();
    OpaqueRelayStream stream = co_await std::move(starting);
    co_return stream;
}

/// Builds both ends over a new in-memory relay (the host on its first side)
/// and starts them at once, as two machines would.
inline std::unique_ptr<StartedTunnelPair> startTunnelPair(const TraversalSessionEnds& ends,
                                                          TraversalConfiguration hostConfiguration,
                                                          TraversalConfiguration controllerConfiguration,
                                                          bool recordsRelay = true) {
    auto pair = std::make_unique<StartedTunnelPair>(recordsRelay);
    pair->hostSession =
        ends.session(RelayRole::host, pair->relay.end(MemoryRelayPair::first), std::move(hostConfiguration));
    pair->controllerSession = ends.session(RelayRole::controller, pair->relay.end(MemoryRelayPair::second),
                                           std::move(controllerConfiguration));
    pair->host = tunnelAround(pair->hostSession);
    pair->controller = tunnelAround(pair->controllerSession);
    auto executor = traversalExecutor();
    auto hostStart = runtime::spawn(executor, startTunnel(pair->host));
    auto controllerStart = runtime::spawn(executor, startTunnel(pair->controller));
    pair->hostStream = awaitOn(executor, hostStart.value());
    pair->controllerStream = awaitOn(executor, controllerStart.value());
    return pair;
}

}  // namespace vantely::testing
