#pragma once

// One traversal session over one end of an in-memory relay, keyed with the
// peer without a hello, and what a test of its relay loops needs around it:
// the peer's packets, the session's fields read on its strand, and its loops
// run as tasks the session's close cancels.

#include <memory>
#include <utility>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {

inline RelayRole peerRoleOf(RelayRole role) {
    return role == RelayRole::host ? RelayRole::controller : RelayRole::host;
}

/// A session of `role` on the relay's first side; the test plays the peer
/// on the second side with `peerKeys`.
struct RelaySessionUnderTest {
    TraversalSessionEnds ends;
    MemoryRelayPair relay;
    TraversalAuthentication ownKeys;
    TraversalAuthentication peerKeys;
    std::shared_ptr<TraversalSession> session;

    using Environment = TraversalSession::Environment;

    explicit RelaySessionUnderTest(RelayRole role,
                                   TraversalConfiguration configuration = loopbackTraversalConfiguration(),
                                   Environment environment = Environment::standard())
        : ownKeys(keysOf(role)),
          peerKeys(keysOf(peerRoleOf(role))),
          session(ends.session(role, relay.end(MemoryRelayPair::first), std::move(configuration),
                               std::move(environment))) {
        awaitOn(traversalExecutor(), session->isolated([keys = ownKeys](TraversalSession& session) {
            stateOf(session).authentication = keys;
        }));
    }
    ~RelaySessionUnderTest() { session->lifetime->close(); }
    RelaySessionUnderTest(const RelaySessionUnderTest&) = delete;
    RelaySessionUnderTest& operator=(const RelaySessionUnderTest&) = delete;

    /// Runs `body(TraversalSession&)` on the session's strand and returns its result.
    template <class Body>
    auto onStrand(Body body) {
        return awaitOn(traversalExecutor(), session->isolated(std::move(body)));
    }

    /// Runs one of the session's loops on its strand until the session closes.
    runtime::Task<void> runLoop(runtime::asio::awaitable<void> (TraversalSession::*loop)()) {
        auto task = runtime::spawn(session->executor(), [session = session, loop] { return ((*session).*loop)(); });
        session->lifetime->addCloser([task] { task.cancel(); });
        return task;
    }

    /// A packet of the peer, as it would arrive over the relay.
    Bytes peerPacket(std::uint8_t type, ByteView payload) const { return peerKeys.seal(type, payload); }
    void injectFromPeer(Bytes message) const { relay.inject(MemoryRelayPair::first, std::move(message)); }

private:
    TraversalAuthentication keysOf(RelayRole role) const {
        return TraversalAuthentication::derive(Bytes(32, 0x42), ends.sessionID, role);
    }
};

}  // namespace vantely::testing
