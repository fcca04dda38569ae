#include "VantelyLinkPlatform/Worker/WorkerXPCCall.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "Platform/IPC/IPCError.hpp"
#include "Platform/IPC/LocalServiceClient.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginServiceConfiguration.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Ends the call's connection and its deadline on every way out,
/// cancellation included, so no socket operation outlives the task that
/// waited for it and a late deadline finds nothing to end.
class WorkerCallEnd {
public:
    WorkerCallEnd(std::shared_ptr<ipc::LocalServiceClient> client, runtime::Task<void> deadline)
        : client_(std::move(client)), deadline_(std::move(deadline)) {}
    ~WorkerCallEnd() {
        deadline_.cancel();
        client_->close();
    }
    WorkerCallEnd(const WorkerCallEnd&) = delete;
    WorkerCallEnd& operator=(const WorkerCallEnd&) = delete;

private:
    std::shared_ptr<ipc::LocalServiceClient> client_;
    runtime::Task<void> deadline_;
};

}  // namespace

WorkerXPCCall::Settings WorkerXPCCall::Settings::live(runtime::Clock clock) {
    std::filesystem::path executable;
    try {
        executable = AfterLoginServiceConfiguration::expectedPeerExecutable();
    } catch (const std::filesystem::filesystem_error&) {
        // Left empty, no peer can match it: every call is unavailable.
    }
    return {files::UserEnvironment::ofProcess(), std::move(executable), std::move(clock)};
}

asio::awaitable<std::string> WorkerXPCCall::run(Settings settings, std::string request) {
    co_await runtime::throwIfCancelled();
    auto executor = co_await asio::this_coro::executor;
    ipc::LocalClientSettings clientSettings{
        .serviceName = std::string(AfterLoginServiceConfiguration::socketServiceName),
        .environment = std::move(settings.environment),
        .expectedPeerExecutable = std::move(settings.expectedPeerExecutable),
        .spawnArguments = std::nullopt,
        .maximumDocumentBytes = WorkerControlLimits::maximumReplyBytes,
        .clock = runtime::Clock::continuous(),
    };
    std::shared_ptr<ipc::LocalServiceClient> client;
    try {
        auto connecting = ipc::LocalServiceClient::connect(executor, std::move(clientSettings));
        client = co_await std::move(connecting);
    } catch (...) {
        // Not running, not ours, or no runtime folder: all the same to the caller.
    }
    if (!client) {
        co_await runtime::throwIfCancelled();
        throw WorkerControlFailure(WorkerControlError::unavailable);
    }
    // The deadline ends the connection, which ends the wait for the reply.
    WorkerCallEnd end(client, runtime::spawn(executor, runtime::expireAfter(settings.clock, replyDeadline,
                                                                            [client] { client->close(); })));
    std::optional<std::string> reply;
    try {
        auto asking = client->request(std::move(request));
        reply = co_await std::move(asking);
    } catch (const std::system_error& error) {
        // A reply over its limit is refused on its prefix, as a command is.
        if (error.code() == ipc::IPCError::illFormedFrame)
            throw WorkerControlFailure(WorkerControlError::invalidRequest);
        if (error.code() != ipc::IPCError::connectionEnded) throw;
    }
    if (!reply) throw WorkerControlFailure(WorkerControlError::unavailable);
    co_return std::move(*reply);
}

}  // namespace vantely
