#pragma once

// The inside of PeerTLSConnection, shared by its two source files (the
// connection's life and queries; its data path). Not for other users.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

/// Everything that changes after creation, behind one lock. Waiting callers
/// are completions, taken out under the lock and resumed after it.
struct PeerTLSConnection::State {
    Phase phase = Phase::prepared;
    /// The waiting start(); only while starting.
    std::optional<runtime::Completion<void>> start;
    std::optional<runtime::Completion<std::optional<Bytes>>> reader;
    std::optional<runtime::Completion<void>> writer;
    /// The task that closes the connection at `deadline`; empty when none.
    runtime::Task<void> timer;
    /// The handshake deadline while starting; the authorization deadline once set.
    std::optional<runtime::ContinuousInstant> deadline;
    /// Names the armed timer: a timer whose id is no longer this one does nothing.
    UUID timerID = UUID::random();
    std::vector<std::function<void()>> observers;
    /// Kept through the close.
    std::optional<NetworkBenchmarkFailureInfo> networkFailure;
    /// Handed to a waiting start() at close.
    std::optional<boost::system::error_code> establishmentError;
    /// Once closed: the error the close chose for a start() that was waiting.
    std::exception_ptr startFailure;
};

struct PeerTLSConnection::Private {
    /// The time a handshake may take.
    static constexpr std::chrono::seconds handshakeLimit{10};
    /// The negotiated version that is accepted: TLS 1.3.
    static constexpr std::uint16_t tls13 = 0x0304;
    static constexpr std::size_t observerLimit = 4;
    /// The largest exporter context.
    static constexpr std::size_t contextLimit = 4096;
    static constexpr std::size_t exportLength = 32;

    explicit Private(PeerTLSConnection& connection) : owner(connection) {}

    PeerTLSConnection& owner;
    runtime::LockedState<State> state;
    /// Its own lock, never held together with the state's.
    runtime::LockedState<bool> localOnly{false};
    std::shared_ptr<net::SecureTransport> transport;
    std::string applicationProtocol;
    std::optional<std::string> alternativeApplicationProtocol;
    HostAccessClock clock;
    std::function<void()> onClose;
    PathFilter acceptsPath;

    /// The path rule: a path exists, the caller accepts it and, once held to
    /// the local network, it is a local one. Calls out: never under the state lock.
    bool isAcceptable(const std::optional<net::TransportPath>& path) const;
    bool currentPathAcceptable() const;
    /// The deadline has not been reached (none: never). Under the state lock.
    bool beforeDeadline(const State& state) const;

    /// Starts a timer task that closes the connection at `deadline` unless
    /// the timer id has changed by then.
    runtime::Task<void> spawnTimer(runtime::ContinuousInstant deadline, const UUID& id) const;
    /// The timer task: holds the connection weakly; a failed sleep (the task
    /// cancelled) ends it without closing.
    static runtime::asio::awaitable<void> runTimer(std::weak_ptr<PeerTLSConnection> connection, HostAccessClock clock,
                                                   runtime::ContinuousInstant deadline, UUID id);
    /// Arms the handshake timer at the current deadline.
    void armHandshakeTimer();
    /// The one way to `closed`; with a timer id, only when it is still the armed one.
    void close(const std::optional<UUID>& timerID);

    void handleState(net::TransportState transportState, boost::system::error_code error);
    void handleReady();
    void handlePath(const net::TransportPath& path);
    void recordEstablishmentError(boost::system::error_code error);
    /// A peerConnection event; succeeded and changed carry the route of the current path.
    void recordEvent(AccessDiagnosticEvent::Outcome outcome, const std::exception_ptr& error = nullptr) const;

    void completeReceive(std::optional<Bytes> bytes, bool complete, boost::system::error_code error);
    /// Hands the bytes to the network when the connection may send now;
    /// `completion` then resumes the writer. Whether the send started.
    bool send(Bytes bytes, const runtime::Completion<void>& completion);
    void completeSend(boost::system::error_code error);
};

/// The network part of a transport path, for route classification.
inline std::optional<net::NetworkPath> networkPathOf(const std::optional<net::TransportPath>& path) {
    if (!path) return std::nullopt;
    return path->path;
}

}  // namespace vantely
