#include "VantelyLinkApp/LinkInstanceForwarding.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/IPC/LocalServiceClient.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Ends the connection and its deadline on every way out, so the launch's
/// loop runs dry once the exchange is over.
class LinkForwardingEnd {
public:
    LinkForwardingEnd(std::shared_ptr<ipc::LocalServiceClient> client, runtime::Task<void> deadline)
        : client_(std::move(client)), deadline_(std::move(deadline)) {}
    ~LinkForwardingEnd() {
        deadline_.cancel();
        client_->close();
    }
    LinkForwardingEnd(const LinkForwardingEnd&) = delete;
    LinkForwardingEnd& operator=(const LinkForwardingEnd&) = delete;

private:
    std::shared_ptr<ipc::LocalServiceClient> client_;
    runtime::Task<void> deadline_;
};

}  // namespace

asio::awaitable<bool> forwardLinkInstanceRequest(const LinkInstanceSettings& settings,
                                                 const LinkInstanceRequest& request) {
    auto executor = co_await asio::this_coro::executor;
    ipc::LocalClientSettings clientSettings{
        .serviceName = std::string(linkInstanceServiceName),
        .environment = settings.environment,
        .expectedPeerExecutable = settings.executable,
        // The window application is started by the desktop, never from here.
        .spawnArguments = std::nullopt,
        // The acknowledgement is an empty object.
        .maximumDocumentBytes = 64,
        .clock = settings.clock,
    };
    std::shared_ptr<ipc::LocalServiceClient> client;
    try {
        auto connecting = ipc::LocalServiceClient::connect(executor, std::move(clientSettings));
        client = co_await std::move(connecting);
    } catch (const std::system_error&) {
        // Nothing listens, or not our program: the caller decides what next.
    }
    if (!client) co_return false;
    LinkForwardingEnd end(client,
                          runtime::spawn(executor, runtime::expireAfter(settings.clock, linkInstanceReplyDeadline,
                                                                        [client] { client->close(); })));
    try {
        auto asking = client->request(encodeLinkInstanceRequest(request));
        co_await std::move(asking);
    } catch (const std::system_error&) {
        // Refused, ended or too late.
        co_return false;
    }
    co_return true;
}

}  // namespace vantely
