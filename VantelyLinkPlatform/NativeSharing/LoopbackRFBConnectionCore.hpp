#pragma once

// The inside of LoopbackRFBConnection, shared by its source files only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"

namespace vantely {

/// What the connection owns besides its public face: the socket, which
/// pending socket handlers keep alive after the connection itself has gone,
/// and the state every operation shares. The handlers hold the connection
/// only weakly and do nothing once it has gone; nobody can be waiting then,
/// since every waiter holds it.
struct LoopbackRFBConnection::Core : std::enable_shared_from_this<LoopbackRFBConnection::Core> {
    struct ReadyWaiter {
        std::uint64_t id = 0;
        runtime::Completion<> resume;
    };

    struct State {
        Phase phase = Phase::prepared;
        /// Callers waiting for ready, in the order they came (at most 2).
        std::vector<ReadyWaiter> waiting;
        std::optional<runtime::Completion<std::optional<Bytes>>> reader;
        std::optional<runtime::Completion<>> writer;
        /// Closes the connection at the authorization deadline.
        runtime::Task<> expiry;
        std::optional<UUID> deadlineID;
        std::optional<runtime::ContinuousInstant> deadline;
        /// The connected socket's descriptor, for its buffer counts; -1 until
        /// connected and from close on (the socket is closed only after).
        int descriptor = -1;
        /// What the last socket read left for the next reads, at
        /// [readFrom, readTo) of `readAhead`.
        std::size_t readFrom = 0, readTo = 0;

        static State closed() {
            State state;
            state.phase = Phase::closed;
            return state;
        }
    };

    using Socket = runtime::asio::ip::tcp::socket;

    Core(std::uint16_t port, HostAccessClock clock, Validate validate);

    const std::uint16_t port;
    const HostAccessClock clock;
    const Validate validate;
    runtime::LockedState<State> state;
    std::atomic<std::uint64_t> lastWaiterID{0};
    /// Where the socket is touched, its handlers run and the verification
    /// reports back.
    const runtime::asio::strand<runtime::asio::any_io_executor> strand;
    /// Only on the strand.
    Socket socket;
    /// The most one socket read takes: a full screen update then costs one
    /// system call and one wake-up for many of the gateway's chunks.
    static constexpr std::size_t readAheadLength = 1 << 20;
    /// Where socket reads land, its room cleared once: touched by the one
    /// read in flight only (its socket read, or its taking of what is left).
    Bytes readAhead;

    /// Closes the socket on its strand, ending whatever is pending on it.
    void closeSocket();
    /// The state handed back by a close, finished outside the lock: the
    /// expiry cancelled, the socket closed, everyone pending failed with
    /// `reason` (waiters in order, then the reader, then the writer).
    void finishClosing(State closing, GatewayError reason);

    // The connection's steps on the strand, each given the connection weakly.
    static void connect(std::weak_ptr<LoopbackRFBConnection> owner, int descriptor);
    static void connected(std::weak_ptr<LoopbackRFBConnection> owner, boost::system::error_code error);
    static void verify(std::weak_ptr<LoopbackRFBConnection> owner, std::shared_ptr<Core> core, int descriptor);
    static void verified(std::weak_ptr<LoopbackRFBConnection> owner, bool passed);
    /// Records the failed connection and closes with nativeUnavailable.
    static void connectionFailed(const std::shared_ptr<LoopbackRFBConnection>& self, boost::system::error_code error);

    /// Up to `maximumLength` of the bytes the last socket read left; the caller holds the state's lock.
    Bytes takeReadAhead(State& state, std::size_t maximumLength);

    // The operations, holding the connection for as long as they run.
    static runtime::asio::awaitable<void> awaitReady(std::shared_ptr<LoopbackRFBConnection> self,
                                                     runtime::CancellationToken token, bool cancellable);
    static runtime::asio::awaitable<std::optional<Bytes>> read(std::shared_ptr<LoopbackRFBConnection> self,
                                                               std::size_t maximumLength);
    static runtime::asio::awaitable<void> write(std::shared_ptr<LoopbackRFBConnection> self, Bytes bytes,
                                                GatewayWritePermit permit);
    static runtime::asio::awaitable<void> expire(std::weak_ptr<LoopbackRFBConnection> owner, HostAccessClock clock,
                                                 runtime::ContinuousInstant deadline, UUID id);
};

}  // namespace vantely
