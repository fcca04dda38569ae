#pragma once

// Starting sessions and tunnels from a test: the start run on the session's
// strand as a task of its own, a peer that answers with a hello the test
// wrote, and a datagram socket that tells when it was closed.

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Crypto/KeyErrors.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Crypto/X25519.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"
#include "VantelyAccessClient/Traversal/TraversalHelloDatagram.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"

namespace vantely::testing {

/// The session's start, on its strand.
inline runtime::Task<OpaqueRelayStream> startSession(const std::shared_ptr<TraversalSession>& session) {
    return runtime::spawn(session->executor(), [session] { return session->start(); });
}

/// The tunnel's start, as its owner's task.
inline runtime::Task<OpaqueRelayStream> startTunnelTask(const std::shared_ptr<AdaptivePeerTunnel>& tunnel) {
    return runtime::spawn(traversalExecutor(), startTunnel(tunnel));
}

/// Reads one field (or anything) of the session on its strand.
template <class Body>
auto inspectSession(const std::shared_ptr<TraversalSession>& session, Body body) {
    return awaitOn(traversalExecutor(), session->isolated(std::move(body)));
}

/// The peer of a session under test, played by the test: the hello it
/// answers with is the test's to shape.
struct ScriptedHelloPeer {
    const TraversalSessionEnds& ends;
    RelayRole role;
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::generate();

    /// What a sound peer of this role would send.
    TraversalHello hello() const {
        return TraversalHello{ends.sessionID,
                              role,
                              crypto::P256PrivateKey::generate().publicKey().uncompressed(),
                              agreement.publicKey().rawRepresentation(),
                              {{"::1", 40000}, {"198.51.100.7", 40001}},
                              1};
    }
    /// `hello` signed by `signer` (the peer's own device unless told) and framed.
    Bytes datagram(TraversalHello hello, const TestDevice* signer = nullptr) const {
        const TestDevice& device = signer ? *signer : ends.device(role);
        return TraversalHelloDatagram::signedDatagram(device.sign(std::move(hello)));
    }
};

/// How a start failed, as text a table compares: "PairingError.invalidProof",
/// "PeerTLSError.closed", "KeyAgreementError", "cancelled", or the message.
inline std::string failureName(const std::exception_ptr& failure) {
    if (!failure) return "nothing";
    try {
        std::rethrow_exception(failure);
    } catch (const PairingFailure& error) {
        return std::string("PairingError.") + error.what();
    } catch (const PeerTLSFailure& error) {
        return std::string("PeerTLSError.") + error.what();
    } catch (const crypto::KeyAgreementError&) {
        return "KeyAgreementError";
    } catch (const runtime::TaskCancelled&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
}

/// A real datagram socket on ::1 whose close is recorded in `closed`.
inline TraversalDatagramIO datagramIORecordingClose(std::shared_ptr<std::atomic<bool>> closed) {
    auto io = TraversalDatagramIO::open(true, 65536);
    io.close = [close = io.close, closed] {
        closed->store(true);
        close();
    };
    return io;
}

}  // namespace vantely::testing
