#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/IPC/LocalServiceClient.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

/// One connection of the mapping link to the service. It connects once, in
/// the background, from its creation (starting the service when nothing
/// listens); requests made meanwhile wait for that one attempt, so two first
/// requests never start two services. Its end (a failed connect or peer
/// check, the service gone, an ill-formed frame, close()) is told exactly
/// once, and each pushed state as it comes.
class MappingConnection : public std::enable_shared_from_this<MappingConnection> {
public:
    struct Events {
        /// One pushed state document.
        std::function<void(std::string_view document)> state;
        /// The connection ended; it is passed so a link can tell it is its current one.
        std::function<void(const MappingConnection& connection)> ended;
    };

    static std::shared_ptr<MappingConnection> open(runtime::asio::any_io_executor executor,
                                                   ipc::LocalClientSettings settings, Events events);

    ~MappingConnection();
    MappingConnection(const MappingConnection&) = delete;
    MappingConnection& operator=(const MappingConnection&) = delete;

    /// Sends one command and returns its reply. Throws
    /// MappingServiceFailure(unavailable) when the connection cannot be had
    /// or ends first, TaskCancelled when the caller is cancelled (the reply
    /// is then dropped when it comes; the connection stays).
    runtime::asio::awaitable<std::string> request(std::string command);
    /// Ends the connection (or its attempt); pending requests fail. Any number of times.
    void close();

    /// For open(), which starts the attempt.
    MappingConnection(runtime::asio::any_io_executor executor, Events events);

private:
    struct State {
        std::shared_ptr<ipc::LocalServiceClient> client;
        bool closed = false;
        bool endTold = false;
    };

    runtime::asio::awaitable<void> connect(ipc::LocalClientSettings settings);
    runtime::asio::awaitable<void> forwardStates(runtime::AsyncStream<std::string> states);
    std::shared_ptr<ipc::LocalServiceClient> connectedClient();
    void tellEnd();

    runtime::asio::any_io_executor executor_;
    Events events_;
    runtime::Task<void> connecting_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
