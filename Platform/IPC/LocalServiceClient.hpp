#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Clock.hpp"

// The connecting half of a local service: connects to the service's socket,
// starting the service when nothing listens there, checks that the process
// listening is the expected program of this user before a byte passes, then
// sends requests and matches their replies by number (a service may answer
// out of order) and hands on the states it pushes. What the documents mean is
// the caller's.

namespace vantely::ipc {

struct LocalClientSettings {
    std::string serviceName;
    /// Where the runtime directory is; a spawned service gets the same.
    files::UserEnvironment environment;
    /// The executable the service must be running, resolved with realpath.
    std::filesystem::path expectedPeerExecutable;
    /// The service's command line (argv[0] a path), run when nothing
    /// listens; nothing: the service is never started here.
    std::optional<std::vector<std::string>> spawnArguments;
    /// The longest reply or pushed state; a longer one ends the connection.
    std::size_t maximumDocumentBytes = 0;
    /// Times the wait for a started service, the tries to connect after it
    /// and the wait for the service to accept (its end is checked only then).
    runtime::Clock clock;
};

class LocalServiceClient {
public:
    /// Connects, starting the service when the socket is missing or nobody
    /// listens on it (then two more tries 50 ms apart), and checks the peer.
    /// Throws std::system_error: IPCError::serviceUnavailable (nothing
    /// answers, or what answers is not the expected service), or
    /// ServiceLocation's errors for an unusable runtime directory.
    static runtime::asio::awaitable<std::shared_ptr<LocalServiceClient>> connect(
        runtime::asio::any_io_executor executor, LocalClientSettings settings);

    ~LocalServiceClient();
    LocalServiceClient(const LocalServiceClient&) = delete;
    LocalServiceClient& operator=(const LocalServiceClient&) = delete;

    /// Sends `document` as the next request and returns its reply. Throws
    /// std::system_error(IPCError::illFormedFrame) when the service broke the
    /// framing (an oversized or ill-formed frame), and
    /// std::system_error(IPCError::connectionEnded) when the connection
    /// ended first for any other reason. A caller that gives up (its task cancelled,
    /// say by a time-out) leaves the connection as it is: the reply, when it
    /// comes, is dropped by its number.
    runtime::asio::awaitable<std::string> request(std::string document);
    /// The documents the service pushes; the newest is kept while nobody
    /// reads. Finishes when the connection ends.
    runtime::AsyncStream<std::string> pushedStates() const;
    /// Ends the connection; pending requests fail. Any number of times.
    void close();

private:
    class Channel;
    explicit LocalServiceClient(std::shared_ptr<Channel> channel);

    std::shared_ptr<Channel> channel_;
};

}  // namespace vantely::ipc
