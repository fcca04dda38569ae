#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/IPC/ServedConnection.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

// The serving half of a local service: accepts on a listening Unix socket,
// checks each peer before a byte is read or written (same effective user,
// the expected executable, the socket really held by that process), reads
// its request frames one at a time and writes through one bounded queue per
// connection. What the requests mean is the admission's: the server knows
// documents, request numbers and connections, nothing of their content.
//
// The checks run on the blocking-work pool, a few at a time, so a peer with
// many descriptors to look through delays no other's connection. An accept
// that fails for the moment (descriptors, buffers or memory run out) pauses
// accepting, a few milliseconds at first and up to about a second, on the
// settings' clock; only a listening socket that cannot be used any more ends
// `run()`, with its error.

namespace vantely::ipc {

/// What serving code does with one admitted connection's traffic. Handlers
/// run on the server's strand, one at a time; those of one connection in
/// the order its frames arrived, `ended` last and once.
struct ConnectionHandlers {
    /// A request whose document is within `maximumRequestBytes`.
    std::function<void(std::uint32_t requestNumber, std::string document)> request;
    /// A request whose document was longer than `maximumRequestBytes` (but
    /// not than `maximumDrainedRequestBytes`): drained unread; or, where the
    /// oversized request ends the connection, of any length, left unread.
    std::function<void(std::uint32_t requestNumber)> oversizedRequest;
    /// The connection has ended: the peer closed it, it failed, it broke the
    /// framing, or its outbound queue overflowed.
    std::function<void()> ended;
};

struct LocalServerSettings {
    /// The executable a peer must be running (compared with /proc/PID/exe),
    /// already resolved with realpath.
    std::filesystem::path expectedPeerExecutable;
    std::size_t maximumRequestBytes = 0;
    /// Longer documents, or a frame that is no request, end the connection.
    std::size_t maximumDrainedRequestBytes = 0;
    /// A request longer than `maximumRequestBytes` is reported on its length
    /// prefix, its document left unread, and the connection then ends once
    /// what was queued for it by the end of `oversizedRequest` is written.
    bool oversizedRequestEndsConnection = false;
    /// A request whose first byte came this long ago and which is still not
    /// complete ends its connection, so that stalled clients cannot hold
    /// the places of others; nothing: a frame may take any time.
    std::optional<runtime::Clock::duration> incompleteRequestDeadline;
    /// Bytes queued for one connection and not yet written.
    std::size_t outboundQueueBytes = std::size_t{1} << 20;
    /// Ends `run()` after this long with no admitted connection and no open
    /// activity; nothing: never.
    std::optional<runtime::Clock::duration> idleExit;
    runtime::Clock clock;
};

class LocalSocketServer : public std::enable_shared_from_this<LocalSocketServer> {
public:
    /// Decides on a connection whose peer passed the checks: handlers admit
    /// it, nothing refuses it (closed without a byte).
    using Admission = std::function<std::optional<ConnectionHandlers>(std::shared_ptr<ServedConnection>)>;

    /// Serves on `listening` (a bound, listening Unix stream socket);
    /// `socketPath` is removed at idle exit.
    static std::shared_ptr<LocalSocketServer> make(const runtime::asio::any_io_executor& executor,
                                                   files::OwnedDescriptor listening, std::filesystem::path socketPath,
                                                   LocalServerSettings settings, Admission admission);

    virtual ~LocalSocketServer() = default;
    /// Serves until the idle exit (the socket file removed, the listener
    /// closed, every connection ended) or until the calling task is
    /// cancelled; throws boost::system::system_error when the listening
    /// socket has become unusable (every connection ended too).
    virtual runtime::asio::awaitable<void> run() = 0;
    /// Open activity holds the idle exit off, as a connection does. Any thread.
    virtual void beginActivity() = 0;
    virtual void endActivity() = 0;
};

}  // namespace vantely::ipc
