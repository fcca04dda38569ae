#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/IPC/LocalSocketServer.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/Worker/WorkerXPCBudget.hpp"
#include "VantelyLinkPlatform/Worker/WorkerXPCConnections.hpp"
#include "VantelyLinkPlatform/Worker/WorkerXPCHandler.hpp"

// The worker's side of its control channel: a local socket that only this
// program, run by the same user, may use (a peer of another user, running
// another executable or not holding its end is closed by the socket layer
// before a byte passes, and costs nothing). Each admitted connection counts
// against the budget of 8 until it ends: the peer closes it, 6 seconds pass
// since it was admitted, or the server is invalidated. A ninth connection,
// and any connection once the server is invalidated, is closed unanswered.
// Requests go to a WorkerXPCHandler per connection, built with the two
// snapshot numbers as they were when the connection was admitted. A request
// whose length prefix announces more than 262144 bytes is answered
// failure(invalidRequest) without being read, and its connection then ends.

namespace vantely {

class AfterLoginWorkerControlServer {
public:
    /// How long an admitted connection lives, whatever it is doing.
    static constexpr runtime::Clock::duration connectionLifetime = std::chrono::seconds(6);

    /// Where the worker of `environment`'s user serves (Platform/IPC's
    /// rule: the runtime folder checked and private). Throws as
    /// ipc::serviceLocation does.
    static std::filesystem::path socketPath(const files::UserEnvironment& environment);

    /// Binds `socketPath`, removing a stale socket file first: only the
    /// holder of the worker lock may call it. Serves nothing before
    /// activate(). Connection lifetimes run on `clock`; the listener, the
    /// connections and the requests' tasks on `executor`. Throws
    /// std::system_error when the socket cannot be bound, or
    /// std::filesystem::filesystem_error when this program's own executable
    /// cannot be resolved.
    static std::shared_ptr<AfterLoginWorkerControlServer> create(std::shared_ptr<AfterLoginWorker> worker,
                                                                 WorkerXPCHandler::Network network,
                                                                 runtime::Clock clock,
                                                                 runtime::asio::any_io_executor executor,
                                                                 const std::filesystem::path& socketPath);
    /// Invalidates.
    ~AfterLoginWorkerControlServer();
    AfterLoginWorkerControlServer(const AfterLoginWorkerControlServer&) = delete;
    AfterLoginWorkerControlServer& operator=(const AfterLoginWorkerControlServer&) = delete;

    /// Starts accepting; once only, and never after invalidate(). Any thread.
    void activate();
    /// Stops listening for good and ends every open connection; requests
    /// still running finish, their replies lost. Any thread, any number of times.
    void invalidate();

private:
    /// What the admission and the connections' handlers share with the server.
    struct Shared {
        Shared(std::shared_ptr<AfterLoginWorker> worker, WorkerXPCHandler::Network network, runtime::Clock clock,
               runtime::asio::any_io_executor executor)
            : worker(std::move(worker)),
              network(std::move(network)),
              clock(std::move(clock)),
              executor(std::move(executor)) {}

        std::shared_ptr<AfterLoginWorker> worker;
        WorkerXPCHandler::Network network;
        runtime::Clock clock;
        runtime::asio::any_io_executor executor;
        WorkerXPCBudget budget;
        WorkerXPCConnections connections;
    };
    struct Listener {
        std::shared_ptr<ipc::LocalSocketServer> server;
        runtime::Task<void> serving;
        bool active = false;
        bool invalidated = false;
    };

    AfterLoginWorkerControlServer(std::shared_ptr<Shared> shared, std::shared_ptr<ipc::LocalSocketServer> server);

    static ipc::LocalSocketServer::Admission admission(std::shared_ptr<Shared> shared);
    static std::optional<ipc::ConnectionHandlers> admit(const std::shared_ptr<Shared>& shared,
                                                        std::shared_ptr<ipc::ServedConnection> connection);
    static runtime::asio::awaitable<void> expire(std::weak_ptr<Shared> shared, UUID id, runtime::Clock clock);

    const std::shared_ptr<Shared> shared_;
    runtime::LockedState<Listener> listener_;
};

}  // namespace vantely
