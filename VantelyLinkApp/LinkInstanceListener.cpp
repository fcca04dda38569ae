#include "VantelyLinkApp/LinkInstanceListener.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/IPC/LocalSocketServer.hpp"

namespace vantely {
namespace {

/// The acknowledgement of a queued request; the forwarding launch exits on it.
constexpr std::string_view linkInstanceAcknowledgement = "{}";

ipc::LocalServerSettings linkInstanceServerSettings(const LinkInstanceSettings& settings) {
    ipc::LocalServerSettings server;
    server.expectedPeerExecutable = settings.executable;
    server.maximumRequestBytes = LinkInstanceRequest::maximumDocumentBytes;
    server.maximumDrainedRequestBytes = LinkInstanceRequest::maximumDocumentBytes;
    // Our own launches never send more: whatever does is not heard out.
    server.oversizedRequestEndsConnection = true;
    // Serves for as long as the window application runs.
    server.idleExit = std::nullopt;
    server.clock = settings.clock;
    return server;
}

ipc::LocalSocketServer::Admission linkInstanceAdmission(std::shared_ptr<LinkInstanceInbox> inbox) {
    return [inbox = std::move(inbox)](std::shared_ptr<ipc::ServedConnection> connection) {
        ipc::ConnectionHandlers handlers;
        handlers.request = [inbox, connection](std::uint32_t number, std::string document) {
            // Not a request of ours, or no room for it: the connection ends unanswered.
            std::optional<LinkInstanceRequest> request = decodeLinkInstanceRequest(document);
            if (!request || !inbox->post(std::move(*request))) {
                connection->close();
                return;
            }
            connection->reply(number, std::string(linkInstanceAcknowledgement));
        };
        // The connection ends on an oversized request's prefix.
        handlers.oversizedRequest = [](std::uint32_t) {};
        handlers.ended = [] {};
        return std::optional<ipc::ConnectionHandlers>(std::move(handlers));
    };
}

}  // namespace

LinkInstanceListener::LinkInstanceListener(ipc::ListeningService service, const LinkInstanceSettings& settings)
    : location_(std::move(service.location)), instanceLock_(std::move(service.instanceLock)) {
    struct stat bound {};
    if (::lstat(location_.socketPath.c_str(), &bound) == 0) {
        boundDevice_ = bound.st_dev;
        boundInode_ = bound.st_ino;
    }
    auto server =
        ipc::LocalSocketServer::make(settings.socketExecutor, std::move(service.listening), location_.socketPath,
                                     linkInstanceServerSettings(settings), linkInstanceAdmission(inbox_));
    serving_ = runtime::spawn(settings.socketExecutor, server->run());
}

LinkInstanceListener::~LinkInstanceListener() {
    inbox_->close();
    // Cancelling closes the listener and every connection it still holds.
    serving_.cancel();
    struct stat present {};
    // Removed while the lock is still held, so it cannot be a later instance's.
    if (::lstat(location_.socketPath.c_str(), &present) == 0 && S_ISSOCK(present.st_mode) &&
        present.st_dev == boundDevice_ && present.st_ino == boundInode_)
        ::unlink(location_.socketPath.c_str());
}

}  // namespace vantely
